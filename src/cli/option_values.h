#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/dates.h"

// Reading the values of kestrin-decode's options, for every command of its command line.
namespace kestrin {

// A mistake on the command line, told in one sentence.
struct UsageError {
    std::string message;
};

// Takes "--name VALUE" or "--name=VALUE"; advances `i` past a separate value. `what` names the
// value for the message when it is missing.
std::optional<std::string> OptionValue(std::string_view name, std::string_view what,
                                       std::span<const std::string_view> arguments, std::size_t& i);

// The time of --from or --to, as the archive's ranges read it.
std::int64_t RangeTime(const std::string& text, RangeEnd end, std::string_view option);

}  // namespace kestrin
