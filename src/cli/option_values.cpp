/*
 * Reads an option's value in either the separate or the "=" form, and turns a --from or --to text
 * into the archive's range time; anything missing or unreadable is thrown as a UsageError.
 */
#include "cli/option_values.h"

namespace kestrin {

std::optional<std::string> OptionValue(std::string_view name, std::string_view what,
                                       std::span<const std::string_view> arguments,
                                       std::size_t& i) {
    const std::string_view argument = arguments[i];
    if (argument == name) {
        // The name was the last argument, so there is no value left to take.
        if (i + 1 >= arguments.size()) {
            throw UsageError{std::string(name) + " needs " + std::string(what)};
        }
        return std::string(arguments[++i]);
    }
    // The size and '=' tests keep an option whose name only begins with `name` from being read as
    // it.
    if (argument.size() > name.size() && argument.starts_with(name) &&
        argument[name.size()] == '=') {
        return std::string(argument.substr(name.size() + 1));
    }
    return std::nullopt;
}

std::int64_t RangeTime(const std::string& text, RangeEnd end, std::string_view option) {
    const std::optional<std::int64_t> time = ParseRangeTime(text, end);
    if (!time) {
        throw UsageError{std::string(option) + " " + text +
                         ": not a time like 2026-12-13T10:00:00Z or a date like 2026-12-13"};
    }
    return *time;
}

}  // namespace kestrin
