#include "model/dates.h"

#include <algorithm>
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
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_index = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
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
    std::int64_t days = unix_seconds / 86400;
    std::int64_t seconds_of_day = unix_seconds % 86400;
    if (seconds_of_day < 0) {
        seconds_of_day += 86400;
        --days;
    }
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

}  // namespace kestrin
