/*
 * Formats Unix seconds as "YYYY-MM-DD hh:mm:ss" text with ISO 8601 variants, and parses two
 * timestamp layouts and range bounds back to Unix seconds, all in UTC on the proleptic Gregorian
 * calendar. DateTimeTextWriter keeps the date part of the last day it formatted, so a run of times
 * from one day repeats only the clock arithmetic; DateTimeText uses a fresh writer per call.
 * Parsing checks each separator and digit, then lets std::chrono reject days that do not exist.
 */
#include "model/dates.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kestrin {

namespace {

struct CivilDate {
    std::int64_t year;
    int month;
    int day;
};

// Civil date from a day count since 1970-01-01 (proleptic Gregorian calendar), exact for
// any day an int64 of seconds reaches.
CivilDate CivilFromDays(std::int64_t days) {
    // Shifting by 719468 counts days from 0000-03-01, so each year ends with its leap day and a
    // 400-year era is exactly 146097 days; day 0 gives era 4, day_of_era 135080, year_of_era 369,
    // day_of_year 306, month_index 10, hence 1970-01-01.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_index = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    // Month index 0 is March, so January and February (indices 10 and 11) fall in the next civil
    // year, hence the +1.
    const auto month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
    return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Two digits of a number below 100.
void PutTwoDigits(char* at, std::uint32_t number) {
    at[0] = static_cast<char>('0' + number / 10);
    at[1] = static_cast<char>('0' + number % 10);
}

}  // namespace

void DateTimeTextWriter::Assign(std::int64_t unix_seconds, std::string& out) {
    // Floor division: -1 gives day -1 and 86399 seconds, that is 1969-12-31 23:59:59.
    std::int64_t days = unix_seconds / 86400;
    std::int64_t seconds_of_day = unix_seconds % 86400;
    if (seconds_of_day < 0) {
        seconds_of_day += 86400;
        --days;
    }
    // The date text is rebuilt only when the day differs from the cached one; 1000000000 gives day
    // 11574 and 6400 seconds, so "2001-09-09 01:46:40".
    if (!has_day_ || days != day_) {
        const CivilDate date = CivilFromDays(days);
        if (date.year < 0 || date.year > 9999) {
            // Beyond four digits; never from a 32-bit time, so not worth keeping.
            std::array<char, 64> buffer{};
            std::snprintf(buffer.data(), buffer.size(), "%lld-%02d-%02d %02d:%02d:%02d",
                          static_cast<long long>(date.year), date.month, date.day,
                          static_cast<int>(seconds_of_day / 3600),
                          static_cast<int>(seconds_of_day / 60 % 60),
                          static_cast<int>(seconds_of_day % 60));
            out = buffer.data();
            return;
        }
        const auto year = static_cast<std::uint32_t>(date.year);
        PutTwoDigits(&date_[0], year / 100);
        PutTwoDigits(&date_[2], year % 100);
        date_[4] = '-';
        PutTwoDigits(&date_[5], static_cast<std::uint32_t>(date.month));
        date_[7] = '-';
        PutTwoDigits(&date_[8], static_cast<std::uint32_t>(date.day));
        has_day_ = true;
        day_ = days;
    }
    // All 19 characters are written by position, so out has that length for every year from 0 to
    // 9999.
    std::array<char, 19> text{};
    std::copy(date_.begin(), date_.end(), text.begin());
    const auto seconds = static_cast<std::uint32_t>(seconds_of_day);
    text[10] = ' ';
    PutTwoDigits(&text[11], seconds / 3600);
    text[13] = ':';
    PutTwoDigits(&text[14], seconds / 60 % 60);
    text[16] = ':';
    PutTwoDigits(&text[17], seconds % 60);
    out.assign(text.data(), text.size());
}

std::string DateTimeText(std::int64_t unix_seconds) {
    std::string text;
    DateTimeTextWriter().Assign(unix_seconds, text);
    return text;
}

std::string IsoDateTimeText(std::int64_t unix_seconds) {
    std::string text = DateTimeText(unix_seconds);
    text[10] = 'T';
    return text + 'Z';
}

std::string IsoDateTimeTextMs(std::int64_t unix_ms) {
    // Floor division: a time before 1970 still has a millisecond part of 0..999.
    std::int64_t seconds = unix_ms / 1000;
    std::int64_t milliseconds = unix_ms % 1000;
    // -1 gives second -1 and millisecond 999, so "1969-12-31T23:59:59.999Z".
    if (milliseconds < 0) {
        milliseconds += 1000;
        --seconds;
    }
    std::string text = DateTimeText(seconds);
    text[10] = 'T';
    const char digits[] = {'.', static_cast<char>('0' + milliseconds / 100),
                           static_cast<char>('0' + milliseconds / 10 % 10),
                           static_cast<char>('0' + milliseconds % 10), 'Z'};
    text.append(digits, sizeof digits);
    return text;
}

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

// Days since 1970-01-01 of a date that exists in the proleptic Gregorian calendar.
std::optional<std::int64_t> DaysOfDate(int year, int month, int day) {
    // Digits reports a bad digit as -1, which is turned away here before it reaches std::chrono.
    if (year < 0 || month < 0 || day < 0) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // ok() rejects month 13, day 0 and 29 February of a year that is not a leap year.
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date).time_since_epoch().count();
}

// "hh:mm:ss" at `at` as seconds of the day, or -1.
int TimeOfDay(std::string_view text, std::size_t at) {
    // Both callers have checked that eight characters follow at; 24:00:00 and a 60th second are
    // rejected.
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
    const std::optional<std::int64_t> days = DaysOfDate(year, month, day);
    if (!days || seconds_of_day < 0) return std::nullopt;
    return *days * kSecondsPerDay + seconds_of_day;
}

}  // namespace

std::optional<std::int64_t> ParseTimestampText(std::string_view text) {
    // Accepts "YYYY-MM-DD hh:mm:ss" and "DD.MM.YYYY hh:mm:ss"; "09.09.2001 01:46:40" gives
    // 1000000000. A bad time comes back as -1, which Combine rejects.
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
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const std::optional<std::int64_t> days =
        DaysOfDate(Digits(text, 0, 4), Digits(text, 5, 2), Digits(text, 8, 2));
    if (!days) return std::nullopt;
    // A bare date stands for its first second, or for its last with RangeEnd::To: "2001-09-09" as
    // To gives 999993600 + 86399 = 1000079999.
    if (text.size() == 10) {
        return *days * kSecondsPerDay + (end == RangeEnd::To ? kSecondsPerDay - 1 : 0);
    }
    // Otherwise only "YYYY-MM-DDThh:mm:ss", with an optional trailing Z, is accepted.
    if (text.size() != 19 && !(text.size() == 20 && text[19] == 'Z')) return std::nullopt;
    if (text[10] != 'T') return std::nullopt;
    const int seconds_of_day = TimeOfDay(text, 11);
    if (seconds_of_day < 0) return std::nullopt;
    return *days * kSecondsPerDay + seconds_of_day;
}

}  // namespace kestrin
