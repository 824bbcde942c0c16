/*
 * Parses the two 19-character timestamp forms into whole seconds since 1970-01-01.
 * ParseTimestampText checks the length and picks the layout by whether character 4 is '-'.
 * ParseWith then checks the fixed separators, reads each field with DigitsAt, rejects dates and
 * times that do not exist, and turns the date into a day count with DaysFromCivil. Nothing is kept
 * between calls.
 */
#include "model/time_parse.h"

namespace kestrin {

namespace {

// The number the digits text[at..at+count) spell; none when any of them is not a digit.
std::optional<int> DigitsAt(std::string_view text, std::size_t at, std::size_t count) {
    // Callers read at most four digits, so the int cannot overflow.
    int number = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Called only with month 1..12, which ParseWith checks first; February of a leap year gives
    // 29.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int year, int month, int day) {
    // Years are counted from March, so the leap day ends a year. Traced for 1970-01-01: y 1969,
    // era 4, year_of_era 369, day_of_year 306, day_of_era 135080, and 4 * 146097 + 135080 - 719468
    // = 0.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t year_of_era = y - era * 400;
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

struct Layout {
    std::size_t year;
    std::size_t month;
    std::size_t day;
    char date_separator;
    std::size_t separators[2];  // where date_separator must stand
};

// Both forms are 19 characters with the time of day in characters 12..19.
constexpr std::size_t kLength = 19;
constexpr Layout kIsoLayout{0, 5, 8, '-', {4, 7}};
constexpr Layout kDottedLayout{6, 3, 0, '.', {2, 5}};

std::optional<std::int64_t> ParseWith(std::string_view text, const Layout& layout) {
    for (const std::size_t at : layout.separators) {
        if (text[at] != layout.date_separator) return std::nullopt;
    }
    if (text[10] != ' ' || text[13] != ':' || text[16] != ':') return std::nullopt;
    const auto year = DigitsAt(text, layout.year, 4);
    const auto month = DigitsAt(text, layout.month, 2);
    const auto day = DigitsAt(text, layout.day, 2);
    const auto hour = DigitsAt(text, 11, 2);
    const auto minute = DigitsAt(text, 14, 2);
    const auto second = DigitsAt(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The month range is checked before DaysInMonth, which indexes its table with month - 1; day
    // 30 of February in a leap year fails here because DaysInMonth gives 29.
    if (*month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month)) {
        return std::nullopt;
    }
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    return DaysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace

std::optional<std::int64_t> ParseTimestampText(std::string_view text) {
    if (text.size() != kLength) return std::nullopt;
    if (text[4] == '-') return ParseWith(text, kIsoLayout);
    return ParseWith(text, kDottedLayout);
}

}  // namespace kestrin
