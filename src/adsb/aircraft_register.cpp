/*
 * Loads a comma-separated aircraft register into a map keyed by 24-bit address and answers lookups
 * by address. LoadText skips the header line and empty lines, splits each line at every comma, and
 * reads the first field through ParseHexAddress. It drops addresses outside
 * 1..kMaxAircraftAddress. A later line for the same address overwrites only the fields it carries.
 */
#include "adsb/aircraft_register.h"

#include <limits>
#include <string>
#include <vector>

#include "model/file_io.h"
#include "model/ascii.h"
#include "model/numbers.h"

namespace kestrin {

namespace {

// Every comma separates a field: the register has no quoting.
std::vector<std::string_view> SplitAtCommas(std::string_view line) {
    // A line with k commas gives k+1 fields, for example "a,,b" gives "a", "" and "b". A line
    // without commas still gives one field, so fields[0] always exists for the caller.
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

bool IsValidAddress(std::int64_t address) {
    return address >= 1 && address <= kMaxAircraftAddress;
}

}  // namespace

std::int32_t ParseHexAddress(std::string_view text) {
    std::string_view digits = text;
    // The prefix is matched in any case and then replaced by "&H", so "0x1A", "&h1A" and "1A" all
    // read as 26.
    if (StartsWithIgnoringAsciiCase(text, "0X") || StartsWithIgnoringAsciiCase(text, "&H")) {
        digits = text.substr(2);
    }
    std::string hexadecimal = "&H";
    hexadecimal += digits;
    const double number = LeadingNumber(hexadecimal);
    // LeadingNumber reads "&H" digits as a non-negative whole number; only the range can fail.
    if (!(number >= 0) || number > std::numeric_limits<std::int32_t>::max()) return 0;
    return static_cast<std::int32_t>(number);
}

void AircraftRegister::LoadText(std::string_view contents) {
    const std::vector<std::string_view> lines = SplitLines(contents);
    if (lines.size() > 1) entries_.reserve(entries_.size() + lines.size() - 1);
    for (std::size_t n = 1; n < lines.size(); ++n) {  // line 0 is the header
        if (lines[n].empty()) continue;
        const std::vector<std::string_view> fields = SplitAtCommas(lines[n]);
        const std::int32_t address = ParseHexAddress(fields[0]);
        if (!IsValidAddress(address)) continue;
        // operator[] creates an empty entry on first sight, so a valid address with no further
        // fields still counts in size().
        RegisterEntry& entry = entries_[address];
        std::string* const columns[] = {&entry.old_registration, &entry.owner, &entry.registration,
                                        &entry.type};
        // A field the line lacks leaves the earlier line's text in place.
        for (std::size_t k = 1; k <= 4 && k < fields.size(); ++k) {
            columns[k - 1]->assign(fields[k]);
        }
    }
}

const RegisterEntry* AircraftRegister::LookupAircraft(std::int64_t address) const {
    // One shared empty entry answers every valid unnamed address, and the returned pointer stays
    // valid for the whole run.
    static const RegisterEntry kUnnamed{};
    if (!IsValidAddress(address)) return nullptr;
    const auto found = entries_.find(static_cast<std::int32_t>(address));
    return found == entries_.end() ? &kUnnamed : &found->second;
}

AircraftRegister LoadAircraftRegister(const std::string& path) {
    AircraftRegister aircraft_register;
    std::string contents;
    if (ReadWholeFile(path, contents)) return aircraft_register;  // no file: an empty register
    aircraft_register.LoadText(contents);
    return aircraft_register;
}

}  // namespace kestrin
