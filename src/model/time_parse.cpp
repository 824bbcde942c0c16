#include "model/time_parse.h"

namespace kestrin {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// The whole number of `count` digits at `at`, or -1 when any of them is not a digit.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
    int number = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        number = number * 10 + (text[i] - '0');
    }
    return number;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool DateExists(int year, int month, int day) {
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 0 || month < 1 || month > 12 || day < 1) return false;
    const int days = kMonthDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    return day <= days;
}

// "hh:mm:ss" at `at` as seconds of the day, or -1.
int TimeOfDay(std::string_view text, std::size_t at) {
    if (text[at + 2] != ':' || text[at + 5] != ':') return -1;
    const int hours = Digits(text, at, 2);
    const int minutes = Digits(text, at + 3, 2);
    const int seconds = Digits(text, at + 6, 2);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) {
        return -1;
    }
    return hours * 3600 + minutes * 60 + seconds;
}

std::optional<std::int64_t> Combine(int year, int month, int day, int seconds_of_day) {
    if (!DateExists(year, month, day) || seconds_of_day < 0) return std::nullopt;
    return DaysFromCivil(year, month, day) * kSecondsPerDay + seconds_of_day;
}

// "YYYY-MM-DD" at the start of `text` as days, or none.
std::optional<std::int64_t> IsoDate(std::string_view text) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const int year = Digits(text, 0, 4);
    const int month = Digits(text, 5, 2);
    const int day = Digits(text, 8, 2);
    if (!DateExists(year, month, day)) return std::nullopt;
    return DaysFromCivil(year, month, day);
}

}  // namespace

std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

std::optional<std::int64_t> ParseTimestampText(std::string_view text) {
    if (text.size() != 19 || text[10] != ' ') return std::nullopt;
    const int seconds_of_day = TimeOfDay(text, 11);
    if (text[4] == '-' && text[7] == '-') {
        return Combine(Digits(text, 0, 4), Digits(text, 5, 2), Digits(text, 8, 2), seconds_of_day);
    }
    if (text[2] == '.' && text[5] == '.') {
        return Combine(Digits(text, 6, 4), Digits(text, 3, 2), Digits(text, 0, 2), seconds_of_day);
    }
    return std::nullopt;
}

std::optional<std::int64_t> ParseRangeTime(std::string_view text, RangeEnd end) {
    const std::optional<std::int64_t> days = IsoDate(text);
    if (!days) return std::nullopt;
    if (text.size() == 10) {
        return *days * kSecondsPerDay + (end == RangeEnd::To ? kSecondsPerDay - 1 : 0);
    }
    if (text.size() != 19 && !(text.size() == 20 && text[19] == 'Z')) return std::nullopt;
    if (text[10] != 'T') return std::nullopt;
    const int seconds_of_day = TimeOfDay(text, 11);
    if (seconds_of_day < 0) return std::nullopt;
    return *days * kSecondsPerDay + seconds_of_day;
}

}  // namespace kestrin
