#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Times as the program writes them and reads them back. All times are whole seconds since
// 1970-01-01 00:00:00 UTC, negative before it.
namespace kestrin {

// "YYYY-MM-DD hh:mm:ss", 19 characters, the time of day in characters 12..19,
// for whole seconds since 1970-01-01 00:00:00 without time zone.
std::string DateTimeText(std::int64_t unix_seconds);

// "YYYY-MM-DDThh:mm:ssZ", the ISO 8601 form of a UTC time, and with milliseconds
// "YYYY-MM-DDThh:mm:ss.mmmZ" (before 1970 too, the milliseconds are 0..999).
std::string IsoDateTimeText(std::int64_t unix_seconds);
std::string IsoDateTimeTextMs(std::int64_t unix_ms);

// Writes DateTimeText into a string, reusing its buffer. A capture's times run in order,
// so most share their day with the time written before: the date part is worked out once
// per day and kept. A beacon has two times, and a load has thousands of beacons.
class DateTimeTextWriter {
  public:
    void Assign(std::int64_t unix_seconds, std::string& out);

  private:
    bool has_day_ = false;
    std::int64_t day_ = 0;  // days since 1970-01-01 whose "YYYY-MM-DD" date_ holds
    std::array<char, 10> date_{};
};

// The time a beacon's Timestamp or PositionTime text stands for, in either form the program
// meets: "YYYY-MM-DD hh:mm:ss" (its own, from captures and most logs) and
// "DD.MM.YYYY hh:mm:ss" (some logs). Any other text, or a date or time that does not exist,
// gives none: such a text is kept as it is and has no place on a time axis.
std::optional<std::int64_t> ParseTimestampText(std::string_view text);

// Which end of a range a time given as a bare date stands for.
enum class RangeEnd { From, To };

// A range end as a user writes it: "2026-12-13T10:00:00Z" (the Z may be left out; the time is
// UTC either way) or a date "2026-12-13", which as From is its first second and as To its
// last, so "--to 2026-12-13" includes the whole day. Anything else gives none.
std::optional<std::int64_t> ParseRangeTime(std::string_view text, RangeEnd end);

}  // namespace kestrin
