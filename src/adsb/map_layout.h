#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adsb/aircraft_register.h"
#include "adsb/aircraft_report.h"
#include "adsb/projection.h"

// What the map window shows of a list of reports: the filter's choice, one dot per shown report
// with a position, and the shown tracks as lists of dots. The canvas only draws this.
namespace kestrin {

struct MapDotPlace {
    WorldPoint world;
    Rgb colour;
    std::int32_t address = 0;
    std::uint32_t report = 0;  // index into the reports laid out
};

struct MapLayout {
    std::vector<std::size_t> shown;  // reports with a position that pass the filter
    std::vector<MapDotPlace> dots;   // one per shown report, in the same order
    std::vector<Track> tracks;       // the tracks of the aircraft that pass
    std::vector<std::vector<std::uint32_t>> track_dots;  // each track's reports as dot indices
    std::size_t without_position = 0;                    // of all reports, filtered or not
};

// The registration and type a report shows: its own, or the register's when it has none.
struct AircraftTexts {
    std::string registration;  // Windows-1252
    std::string type;
};
AircraftTexts TextsOf(const AircraftReport& report, const AircraftRegister& aircraft_register);

// Whether an aircraft passes a filter text (Windows-1252, blanks at the ends ignored; empty
// passes all): its address's digits begin with the text ("0x" and leading zeros aside), or
// the registration of any of its reports holds it, ASCII letters in either case.
class AircraftFilter {
  public:
    AircraftFilter(std::string_view text, const AircraftRegister& aircraft_register);

    bool PassesAll() const { return wanted_.empty(); }
    // Gathers what the reports say of their aircraft; call before Passes.
    void Take(std::span<const AircraftReport> reports);
    bool Passes(std::int32_t address) const;

  private:
    struct Verdict {
        bool pass = false;
        std::string last_registration;
    };
    const AircraftRegister& register_;
    std::string wanted_;  // upper case
    std::string wanted_digits_;
    std::unordered_map<std::int32_t, Verdict> verdicts_;
};

// `tracks` are BuildTracks over the same reports.
MapLayout LayOutMap(std::span<const AircraftReport> reports, std::span<const Track> tracks,
                    std::string_view filter, const AircraftRegister& aircraft_register);

}  // namespace kestrin
