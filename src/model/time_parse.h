#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrin {

// Whole seconds since 1970-01-01 00:00:00 UTC of a time written "YYYY-MM-DD hh:mm:ss" (as
// DateTimeText writes it) or "DD.MM.YYYY hh:mm:ss". Every digit must be there and the date
// and time must exist; anything else (other forms, blanks around it, a leap second) gives none.
std::optional<std::int64_t> ParseTimestampText(std::string_view text);

}  // namespace kestrin
