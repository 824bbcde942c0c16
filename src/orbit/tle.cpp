/*
 * Turns two-line element text into Elements records and picks one of them. ParseTle walks the
 * lines, pairs an optional title line with a "1 " and "2 " line, and hands each pair to
 * ReadElementLines. ReadElementLines runs CheckShape on each line (length, blank separator
 * columns, checksum) before any field is read through a LineReader. The field readers return 0 or
 * the rejected value after a failure, so a caller trusts a result only once the reader's error is
 * checked. ChooseElements then selects a set by catalogue number, or takes the only one, and
 * ReadElementsFile chains file reading, parsing and choosing.
 */
#include "orbit/tle.h"

#include <charconv>
#include <cmath>
#include <span>
#include <system_error>

#include "model/ascii.h"
#include "model/file_io.h"

namespace kestrin {

namespace {

// Both lines of a set, 69 columns each (1-based, as the format counts them):
//   line 1: 1 "1" | 3-7 catalogue number | 8 classification | 10-17 international designator
//           19-20 epoch year | 21-32 epoch day | 34-43 mean motion / 2, rev/day^2
//           45-52 mean motion second derivative / 6 (implied decimal) | 54-61 B* (implied
//           decimal) | 63 ephemeris type | 65-68 element set number | 69 checksum
//   line 2: 1 "2" | 3-7 catalogue number | 9-16 inclination | 18-25 right ascension of the
//           node | 27-33 eccentricity (implied "0.") | 35-42 argument of perigee
//           44-51 mean anomaly | 53-63 mean motion, rev/day | 64-68 revolution number
//           69 checksum
constexpr std::size_t kLineColumns = 69;

struct Column {
    std::size_t first;  // 1-based, both ends included
    std::size_t last;
};

// Columns are 1-based and inclusive, so {21, 32} becomes substr(20, 12). Fields are read only
// after CheckShape has accepted the line as exactly 69 characters, so every column used here
// exists.
std::string_view Field(std::string_view line, Column column) {
    return TrimBlanks(line.substr(column.first - 1, column.last - column.first + 1));
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Column 69 is the checksum itself and is left out. For example, digits summing to 257 plus three
// minus signs give 260, so the checksum is 0; letters, points, plus signs and blanks add nothing.
int Checksum(std::string_view line) {
    int sum = 0;
    for (const char c : line.substr(0, kLineColumns - 1)) {
        if (IsDigit(c)) sum += c - '0';
        if (c == '-') ++sum;
    }
    return sum % 10;
}

// "-12.345", "+.5", "98.": a sign, digits with at most one point, nothing else.
std::optional<double> Decimal(std::string_view text) {
    // Validating before from_chars turns away exponents, inner signs, blanks and a lone "." (no
    // digits). The sign is taken off and put back by hand, so "-0" yields -0.0.
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    bool digits = false;
    bool point = false;
    for (const char c : text) {
        if (IsDigit(c)) {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits) return std::nullopt;
    double value = 0;
    // The sign is off by now: from_chars takes no "+".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

// " 12345-3", "-11606-4", "00000+0": a signed mantissa with an implied leading "0." and a
// signed power of ten.
std::optional<double> ImpliedDecimal(std::string_view text) {
    // The last two characters are the exponent's sign and digit, and the rest is the mantissa. For
    // "12345-3", 12345 is scaled by 10^(-3-5), giving 0.00012345, which is 0.12345e-3. "-11606-4"
    // gives -0.11606e-4. Only digits count toward the mantissa's length, never its sign.
    if (text.size() < 3) return std::nullopt;
    const char exponent_sign = text[text.size() - 2];
    const char exponent_digit = text.back();
    if ((exponent_sign != '+' && exponent_sign != '-') || !IsDigit(exponent_digit)) {
        return std::nullopt;
    }
    std::string_view mantissa = text.substr(0, text.size() - 2);
    bool negative = false;
    if (mantissa.front() == '+' || mantissa.front() == '-') {
        negative = mantissa.front() == '-';
        mantissa.remove_prefix(1);
    }
    if (mantissa.empty()) return std::nullopt;
    double value = 0;
    for (const char c : mantissa) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    const int exponent = (exponent_sign == '-' ? -1 : 1) * (exponent_digit - '0');
    value *= std::pow(10.0, exponent - static_cast<int>(mantissa.size()));
    return negative ? -value : value;
}

// Only digits are accepted, with no sign. Leading zeros are fine, so "00005" gives 5, and empty
// text gives nothing.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Five digits, or the newer form whose first character is a letter (A = 10 .. Z = 33,
// leaving out I and O) for the numbers from 100000.
std::optional<std::int64_t> CatalogueNumber(std::string_view text) {
    // Trace: "A0001" gives 10 * 10000 + 1 = 100001. "J2345" gives index 19, minus 1 for skipping
    // I, so 182345. "Z9999" gives 35 - 2 = 33, so 339999. A field trimmed below five characters,
    // such as "5", goes straight to WholeNumber.
    if (text.size() != 5) return WholeNumber(text);
    const char first = UpperAscii(text.front());
    if (first >= 'A' && first <= 'Z' && first != 'I' && first != 'O') {
        int index = first - 'A' + 10;
        if (first > 'I') --index;
        if (first > 'O') --index;
        const std::optional<std::int64_t> rest = WholeNumber(text.substr(1));
        if (!rest) return std::nullopt;
        return index * 10000 + *rest;
    }
    return WholeNumber(text);
}

// Fail keeps only the first reason, so reading can go on after a bad field while the error still
// names the leftmost field that was checked.
struct LineReader {
    std::string_view line;
    int line_number;  // for the errors
    std::optional<TleError> error;

    void Fail(std::string reason) {
        if (!error) error = TleError{line_number, std::move(reason)};
    }

    // The bounds are inclusive. A value out of range is still returned, with the error set, so the
    // caller must check error before using it.
    double Number(Column column, std::string_view what, double low, double high) {
        const std::string_view text = Field(line, column);
        const std::optional<double> value = Decimal(text);
        if (!value) {
            Fail("the " + std::string(what) + " \"" + std::string(text) + "\" is not a number");
            return 0;
        }
        if (!(*value >= low && *value <= high)) {
            Fail("the " + std::string(what) + " " + std::string(text) + " is out of range");
        }
        return *value;
    }

    double Implied(Column column, std::string_view what) {
        const std::string_view text = Field(line, column);
        const std::optional<double> value = ImpliedDecimal(text);
        if (!value) {
            Fail("the " + std::string(what) + " \"" + std::string(text) +
                 "\" is not a number like 12345-3");
            return 0;
        }
        return *value;
    }
};

// The blank columns between the fields of each line.
constexpr std::size_t kLine1Blanks[] = {2, 9, 18, 33, 44, 53, 62, 64};
constexpr std::size_t kLine2Blanks[] = {2, 8, 17, 26, 34, 43, 52};

// The line's length and number, the blanks between its fields, its checksum.
void CheckShape(LineReader& reader, char number, bool check_checksum) {
    std::string_view line = reader.line;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.size() != kLineColumns) {
        reader.Fail("has " + std::to_string(line.size()) + " characters where line " + number +
                    " of a set has " + std::to_string(kLineColumns));
        return;
    }
    reader.line = line;
    if (line[0] != number || line[1] != ' ') {
        reader.Fail(std::string("does not start with \"") + number + " \"");
        return;
    }
    for (const std::size_t column : number == '1' ? std::span<const std::size_t>(kLine1Blanks)
                                                  : std::span<const std::size_t>(kLine2Blanks)) {
        if (line[column - 1] != ' ') {
            reader.Fail("has \"" + std::string(1, line[column - 1]) + "\" in column " +
                        std::to_string(column) + ", which separates two fields");
            return;
        }
    }
    if (!check_checksum) return;
    const int expected = Checksum(line);
    // A blank or a letter in column 69 fails here as well as a wrong digit.
    if (!IsDigit(line.back()) || line.back() - '0' != expected) {
        reader.Fail("its checksum is \"" + std::string(1, line.back()) + "\" but its digits give " +
                    std::to_string(expected));
    }
}

// The 0 is returned only together with a recorded error.
std::int64_t ReadCatalogueNumber(LineReader& reader) {
    const std::string_view text = Field(reader.line, {3, 7});
    const std::optional<std::int64_t> number = CatalogueNumber(text);
    if (!number) reader.Fail("the catalogue number \"" + std::string(text) + "\" is not one");
    return number.value_or(0);
}

}  // namespace

// This uses the March-based days-from-civil count, where the -399 keeps the division flooring for
// negative y. Trace for 2000: y = 1999, era 4, year_of_era 399, day_of_era 146037, giving 4 *
// 146097 + 146037 - 719468 = 10957 days to 2000-01-01. Day 1.0 then returns 7306 + 10957 - 1 + 1 =
// 18263.
double Elements::EpochDays1950() const {
    // Whole days from 1970-01-01 to 1 January of the year (the civil-calendar count).
    const int y = epoch_year - 1;  // March-based years: 1 January lies in the one before
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int year_of_era = y - era * 400;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + 306;
    const double days_1970_to_january = era * 146097.0 + day_of_era - 719468;
    constexpr double kDays1950To1970 = 7306;  // from 1949-12-31 00:00
    // epoch_day 1.0 is 1 January 00:00, so 0 January (31 December) is day 0.
    return kDays1950To1970 + days_1970_to_january - 1 + epoch_day;
}

// Removing the 1950 offset leaves days since 1970-01-01. For example, 2000 day 1.0 gives 10957
// days, which is 946684800 s.
double Elements::EpochUnixSeconds() const {
    constexpr double kDays1950To1970 = 7306;  // 1949-12-31 to 1970-01-01
    return (EpochDays1950() - kDays1950To1970) * 86400.0;
}

std::string TleError::Message() const {
    if (line_number == 0) return reason;
    return "line " + std::to_string(line_number) + ": " + reason;
}

ElementLines ReadElementLines(std::string_view line1, std::string_view line2,
                              bool check_checksums) {
    ElementLines result;
    Elements elements;

    LineReader first{line1, 1, std::nullopt};
    CheckShape(first, '1', check_checksums);
    if (!first.error) {
        elements.catalogue_number = ReadCatalogueNumber(first);
        const std::string_view year_text = Field(first.line, {19, 20});
        const std::optional<std::int64_t> year = WholeNumber(year_text);
        if (!year || year_text.size() != 2) {
            first.Fail("the epoch year \"" + std::string(year_text) + "\" is not two digits");
        } else {
            // The pivot works so that "57" becomes 1957 and "56" becomes 2056.
            elements.epoch_year = static_cast<int>(*year < 57 ? 2000 + *year : 1900 + *year);
        }
        // The upper bound leaves room for the last day's fraction: a common year takes 365.9 and
        // turns away 366.5. If the year failed, epoch_year stays 0, which counts as leap here, but
        // the error is already set.
        const bool leap = elements.epoch_year % 4 == 0 &&
                          (elements.epoch_year % 100 != 0 || elements.epoch_year % 400 == 0);
        elements.epoch_day = first.Number({21, 32}, "epoch day", 1, leap ? 367 : 366);
        // Both derivatives are read only to validate them; the model takes nothing from them.
        first.Number({34, 43}, "mean motion's derivative", -1, 1);
        first.Implied({45, 52}, "mean motion's second derivative");
        elements.bstar = first.Implied({54, 61}, "drag term B*");
    }
    if (first.error) {
        result.error = first.error;
        return result;
    }

    LineReader second{line2, 2, std::nullopt};
    CheckShape(second, '2', check_checksums);
    if (!second.error) {
        const std::int64_t number = ReadCatalogueNumber(second);
        if (!second.error && number != elements.catalogue_number) {
            second.Fail("its catalogue number " + std::to_string(number) + " is not line 1's " +
                        std::to_string(elements.catalogue_number));
        }
        elements.inclination_deg = second.Number({9, 16}, "inclination", 0, 180);
        elements.raan_deg = second.Number({18, 25}, "right ascension of the node", 0, 360);
        const std::string_view eccentricity = Field(second.line, {27, 33});
        const std::optional<std::int64_t> digits = WholeNumber(eccentricity);
        // Field trims blanks, so the raw columns 27-33 are searched for a blank as well: " 001234"
        // trims to digits but still fails. "0001234" gives 1234e-7 = 0.0001234.
        if (!digits || second.line.substr(26, 7).find(' ') != std::string_view::npos) {
            second.Fail("the eccentricity \"" + std::string(eccentricity) +
                        "\" is not seven digits");
        } else {
            elements.eccentricity = static_cast<double>(*digits) * 1e-7;
        }
        elements.argument_of_perigee_deg = second.Number({35, 42}, "argument of perigee", 0, 360);
        elements.mean_anomaly_deg = second.Number({44, 51}, "mean anomaly", 0, 360);
        elements.mean_motion_rev_per_day = second.Number({53, 63}, "mean motion", 0, 100);
        // No orbit without motion: the model divides by it.
        if (!second.error && elements.mean_motion_rev_per_day <= 0) {
            second.Fail("the mean motion is zero");
        }
    }
    if (second.error) {
        result.error = second.error;
        return result;
    }
    result.elements = std::move(elements);
    return result;
}

TleParse ParseTle(std::string_view text) {
    TleParse parse;
    const std::vector<std::string_view> lines = SplitLines(text);
    std::optional<std::string_view> title;
    int title_number = 0;
    // Clearing sets keeps the rule that a failed parse holds no set. The lambda returns a copy of
    // parse for the early returns.
    const auto fail = [&parse](int line_number, std::string reason) {
        parse.sets.clear();
        parse.error = TleError{line_number, std::move(reason)};
        return parse;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        const std::string_view line = lines[i];
        if (TrimBlanks(line).empty()) {
            if (title) return fail(number, "is empty where line 1 of a set was expected");
            continue;
        }
        if (line.substr(0, 2) == "2 ") {
            return fail(number, "is line 2 of a set without a line 1 before it");
        }
        if (line.substr(0, 2) != "1 ") {
            if (title) {
                return fail(number, "follows the title line " + std::to_string(title_number) +
                                        " where line 1 of a set was expected");
            }
            title = line;
            title_number = number;
            continue;
        }
        if (i + 1 >= lines.size()) return fail(number, "is line 1 of a set without its line 2");
        ElementLines set = ReadElementLines(line, lines[i + 1]);
        if (set.error) {
            return fail(number + set.error->line_number - 1, std::move(set.error->reason));
        }
        if (title) {
            std::string_view name = TrimBlanks(*title);
            // Some catalogues mark the title line with a leading "0 ".
            if (name.substr(0, 2) == "0 ") name = TrimBlanks(name.substr(2));
            set.elements->name = name;
        }
        parse.sets.push_back(std::move(*set.elements));
        title.reset();
        ++i;
    }
    if (title) return fail(title_number, "is a title line without its set");
    if (parse.sets.empty()) return fail(0, "holds no element set");
    return parse;
}

ElementsChoice ChooseElements(const std::vector<Elements>& sets,
                              std::optional<std::int64_t> norad_id) {
    // With a catalogue number, the first matching set wins when several share it. Without one,
    // only a text holding exactly one set yields a choice.
    if (norad_id) {
        for (const Elements& set : sets) {
            if (set.catalogue_number == *norad_id) return {set, {}};
        }
        return {std::nullopt, "holds no element set for the satellite " +
                                  std::to_string(*norad_id) + " (NORAD_ID)"};
    }
    if (sets.size() == 1) return {sets.front(), {}};
    if (sets.empty()) return {std::nullopt, "holds no element set"};
    return {std::nullopt, "holds " + std::to_string(sets.size()) +
                              " element sets; NORAD_ID names the satellite's"};
}

// Parse and choice errors get the path as a prefix, while a read failure uses FileError's own
// message unchanged.
ElementsChoice ReadElementsFile(const std::string& path, std::optional<std::int64_t> norad_id) {
    std::string contents;
    if (const std::optional<FileError> error = ReadWholeFile(path, contents)) {
        return {std::nullopt, error->Message()};
    }
    const TleParse parse = ParseTle(contents);
    if (parse.error) return {std::nullopt, path + ": " + parse.error->Message()};
    ElementsChoice choice = ChooseElements(parse.sets, norad_id);
    if (!choice.elements) choice.error = path + ": " + choice.error;
    return choice;
}

}  // namespace kestrin
