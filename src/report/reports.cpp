#include "report/reports.h"

#include <array>
#include <charconv>
#include <cmath>

#include "model/file_io.h"
#include "model/numbers.h"

namespace kestrin {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Widths of the pieces of a TLM value line: caption, value, unit, " |  ", caption, value, unit.
constexpr std::size_t kCaptionWidth = 42;
constexpr std::size_t kValueWidth = 10;
constexpr std::size_t kFirstUnitWidth = 10;
constexpr std::size_t kSecondUnitWidth = 8;
constexpr std::size_t kRuleWidth = 54;

// The magnitude of a finite number as its 15 significant digits and the number of those
// digits that stand before the decimal point (0 or less for a magnitude below 0.1).
struct DecimalDigits {
    std::string digits;
    int point;
};

DecimalDigits SignificantDigits(double magnitude) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                      std::chars_format::scientific, 14);
    const std::string_view text(buffer.data(), result.ptr);  // "d.dddddddddddddde+XX"
    const std::size_t e = text.find('e');
    DecimalDigits decimal;
    decimal.digits += text[0];
    decimal.digits += text.substr(2, e - 2);
    std::string_view exponent = text.substr(e + 1);
    if (!exponent.empty() && exponent.front() == '+') exponent.remove_prefix(1);
    int power = 0;
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), power);
    decimal.point = power + 1;
    return decimal;
}

}  // namespace

std::string ReportFileName(std::string_view current_file, std::string_view extension) {
    const std::size_t slash = current_file.rfind('/');
    const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = current_file.rfind('.');
    // Only a dot inside the name, after its first character, starts an extension.
    const bool has_extension = dot != std::string_view::npos && dot > name_start;
    std::string path(has_extension ? current_file.substr(0, dot) : current_file);
    path += extension;
    return path;
}

std::string TlmReportText(const FrameRecord* shown) {
    const auto value_text = [shown](const CatalogueEntry& entry) {
        return shown != nullptr
                   ? ValueText(entry.value_index,
                               shown->Values[static_cast<std::size_t>(entry.value_index)])
                   : std::string();
    };
    std::string text = kTlmTitleLine;
    text += kLineEnd;
    text += std::string(kRuleWidth, '=');
    text += kLineEnd;
    text += kLineEnd;
    for (std::size_t i = 0; i + 1 < kTelemetryCatalogue.size(); i += 2) {
        const CatalogueEntry& left = kTelemetryCatalogue[i];
        const CatalogueEntry& right = kTelemetryCatalogue[i + 1];
        text += FitText(left.caption, kCaptionWidth);
        text += FitText(value_text(left), kValueWidth);
        text += FitText(left.unit, kFirstUnitWidth);
        text += " |  ";
        text += FitText(right.caption, kCaptionWidth);
        text += FitText(value_text(right), kValueWidth);
        text += FitText(right.unit, kSecondUnitWidth);
        text += kLineEnd;
    }
    return text;
}

std::string TwoDecimals(double number, std::string_view decimal_separator) {
    if (!std::isfinite(number)) return NumberText(number);
    // Rounded on the decimal digits the user sees elsewhere, so 2.675 gives 2.68 as its text
    // "2.675" promises, not 2.67 as its binary value would.
    DecimalDigits decimal = SignificantDigits(std::abs(number));
    std::string& digits = decimal.digits;
    if (decimal.point < 0) {
        digits.insert(0, static_cast<std::size_t>(-decimal.point), '0');
        decimal.point = 0;
    }
    const auto kept = static_cast<std::size_t>(decimal.point) + 2;
    if (digits.size() < kept + 1) digits.resize(kept + 1, '0');
    const bool round_up = digits[kept] >= '5';
    digits.resize(kept);
    if (round_up) {
        std::size_t i = kept;
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i == 0) {
            digits.insert(0, 1, '1');
            ++decimal.point;
        } else {
            ++digits[i - 1];
        }
    }
    const auto point = static_cast<std::size_t>(decimal.point);
    std::string whole = digits.substr(0, point);
    const std::size_t first_digit = whole.find_first_not_of('0');
    whole = first_digit == std::string::npos ? "0" : whole.substr(first_digit);
    const bool is_zero = digits.find_first_not_of('0') == std::string::npos;

    // A negative number that rounds to zero is written without its sign: "-0.00" would claim
    // a value below zero that the cell does not hold.
    std::string text = number < 0 && !is_zero ? "-" : "";
    text += whole;
    text += decimal_separator;
    text += digits.substr(point, 2);
    return text;
}

std::string CsvReportText(const FrameStore& store, std::string_view decimal_separator) {
    std::string text = "Timestamp;";
    for (const CatalogueEntry& entry : kTelemetryCatalogue) {
        text += entry.caption;
        text += ';';
    }
    text += kLineEnd;
    for (int n = 1; n <= store.StoredFrameCount(); ++n) {
        const FrameRecord& record = store.Record(n);
        text += record.Timestamp;
        text += ';';
        for (const double value : record.Values) {
            text += TwoDecimals(value, decimal_separator);
            text += ';';
        }
        text += kLineEnd;
    }
    return text;
}

std::optional<FileError> WriteReportFile(const std::string& path, std::string_view text) {
    return WriteWholeFile(path, text);
}

std::string ReportStatusText(const std::string& path, const std::optional<FileError>& error) {
    return path + (error ? " could not be written" : " has been written");
}

namespace {

// Writes a report beside the input file, unless its name is the input file's own (a report
// "x.csv" of the input "x.csv"): the input is never written.
template <typename MakeText>
std::string SaveReport(const std::string& current_file, std::string_view extension,
                       const MakeText& make_text) {
    if (current_file.empty()) return kNoInputFileText;
    const std::string path = ReportFileName(current_file, extension);
    if (IsSameFile(path, current_file)) return path + kInputFileRefusedText;
    return ReportStatusText(path, WriteReportFile(path, make_text()));
}

}  // namespace

std::string SaveTlmReport(const std::string& current_file, const FrameRecord* shown) {
    return SaveReport(current_file, kTlmExtension, [&] { return TlmReportText(shown); });
}

std::string SaveCsvReport(const std::string& current_file, const FrameStore& store,
                          std::string_view decimal_separator) {
    return SaveReport(current_file, kCsvExtension,
                      [&] { return CsvReportText(store, decimal_separator); });
}

}  // namespace kestrin
