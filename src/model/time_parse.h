#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Times read from text: a beacon's time texts and the times a user gives on the command line.
// All times are whole seconds since 1970-01-01 00:00:00 UTC, negative before it.
namespace kestrin {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar; the date must exist.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);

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
