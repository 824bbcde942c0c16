/*
 * Turns decoded frame records into export text: one JSON object per line, or a CSV header built
 * from the telemetry catalogue followed by one CSV row per record. Text fields arrive in CP1252
 * and are converted to UTF-8 before escaping or quoting. Every number goes through
 * RoundTripNumber, so JSON and CSV print a value the same way.
 */
#include "output/record_export.h"

#include <array>
#include <charconv>
#include <cmath>

#include "model/catalogue.h"
#include "model/code_page.h"

namespace kestrin {

namespace {

void AppendJsonString(std::string& out, std::string_view cp1252) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : Cp1252ToUtf8(cp1252)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    out += '"';
}

void AppendCsvCell(std::string& out, std::string_view utf8) {
    // A cell is quoted only when it holds a comma, quote, CR or LF; inside quotes each quote is
    // doubled, so a"b becomes "a""b".
    if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += utf8;
        return;
    }
    out += '"';
    for (char c : utf8) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

std::string RoundTripNumber(double number) {
    // NaN and infinities give an empty string, which the JSON line writes as null and the CSV line
    // leaves as an empty cell.
    if (!std::isfinite(number)) return {};
    std::array<char, 32> buffer{};
    // Without a format, to_chars gives the shortest text that reads back as the same double, e.g.
    // 0.1 gives "0.1".
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    return std::string(buffer.data(), result.ptr);
}

std::string RecordJsonLine(int frame_number, const FrameRecord& record) {
    std::string line = "{\"frame\": " + std::to_string(frame_number) + ", \"timestamp\": ";
    AppendJsonString(line, record.Timestamp);
    line += ", \"position_time\": ";
    AppendJsonString(line, record.PositionTime);
    line += ", \"values\": [";
    for (std::size_t i = 0; i < record.Values.size(); ++i) {
        if (i > 0) line += ", ";
        const std::string number = RoundTripNumber(record.Values[i]);
        line += number.empty() ? "null" : number;
    }
    line += "]}";
    return line;
}

std::string RecordCsvHeader() {
    std::string line = "frame,timestamp,position_time";
    for (const CatalogueEntry& entry : kTelemetryCatalogue) {
        std::string name(GroupCaption(entry.group));
        name += ' ';
        name += entry.caption;
        if (!entry.unit.empty()) {
            name += " (";
            name += entry.unit;
            name += ')';
        }
        line += ',';
        AppendCsvCell(line, Cp1252ToUtf8(name));
    }
    return line;
}

std::string RecordCsvLine(int frame_number, const FrameRecord& record) {
    std::string line = std::to_string(frame_number);
    line += ',';
    AppendCsvCell(line, Cp1252ToUtf8(record.Timestamp));
    line += ',';
    AppendCsvCell(line, Cp1252ToUtf8(record.PositionTime));
    for (double value : record.Values) {
        line += ',';
        line += RoundTripNumber(value);
    }
    return line;
}

}  // namespace kestrin
