// The aircraft register loader fed arbitrary text: every line with a valid address names an
// aircraft afterwards, no field holds a comma or a line end, and nothing outside
// 1..16777215 is ever found.
#include <string_view>

#include "adsb/aircraft_register.h"
#include "fuzz_check.h"
#include "model/file_io.h"

namespace {

bool CleanField(std::string_view field) {
    return field.find(',') == std::string_view::npos && field.find('\r') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrin;
    const std::string_view contents = fuzz::AsText(data, size);
    AircraftRegister aircraft;
    aircraft.LoadText(contents);

    const auto lines = SplitLines(contents);
    FUZZ_CHECK(aircraft.size() <= (lines.empty() ? 0 : lines.size() - 1));
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string_view line = lines[n];
        const std::int32_t address = ParseHexAddress(line.substr(0, line.find(',')));
        FUZZ_CHECK(address >= 0);
        if (address < 1 || address > kMaxAircraftAddress) continue;
        const RegisterEntry* entry = aircraft.LookupAircraft(address);
        FUZZ_CHECK(entry != nullptr);
        FUZZ_CHECK(CleanField(entry->old_registration) && CleanField(entry->owner) &&
                   CleanField(entry->registration) && CleanField(entry->type));
    }
    FUZZ_CHECK(aircraft.LookupAircraft(0) == nullptr);
    FUZZ_CHECK(aircraft.LookupAircraft(-1) == nullptr);
    FUZZ_CHECK(aircraft.LookupAircraft(kMaxAircraftAddress + 1) == nullptr);
    FUZZ_CHECK(aircraft.LookupAircraft(kMaxAircraftAddress) != nullptr);
    return 0;
}
