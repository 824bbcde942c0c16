/*
 * Tests how reports are chosen and placed for the map. AircraftFilter passes an address when the
 * filter text is a prefix of its hexadecimal digits, or is found case-blind in a registration from
 * the register or from the reports handed to Take. LayOutMap then returns the shown report
 * indices, a dot per shown report with world position and altitude colour, the tracks re-indexed
 * to dots, and a count of reports without position. Register() and Reports() supply the fixed
 * data.
 */
#include "adsb/map_layout.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kestrin {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The register names 4840D6 (registration and type in the third and fourth field).
AircraftRegister Register() {
    AircraftRegister aircraft_register;
    aircraft_register.LoadText("icao,reg,owner,registration,type\r\n4840D6,,KLM,PH-BXA,B738\r\n");
    return aircraft_register;
}

AircraftReport Report(std::int32_t address, std::optional<std::int64_t> time_s, double latitude,
                      double longitude, double altitude_ft = 1000, std::string registration = {}) {
    AircraftReport report;
    report.address = address;
    report.latitude_deg = latitude;
    report.longitude_deg = longitude;
    report.altitude_ft = altitude_ft;
    report.position_time_s = time_s;
    report.registration = std::move(registration);
    return report;
}

// Two reports of PH-BXA (its registration from the register), one of G-EUUA carried by the
// report, one of 0x105 without a position, one of 0x109.
std::vector<AircraftReport> Reports() {
    // The report of 0x109 has a not-a-number altitude, so its dot takes the unknown colour.
    return {
        Report(0x4840D6, 100, 52.3, 4.8), Report(0x400F01, 110, 51.5, -0.5, 2000, "G-EUUA"),
        Report(0x105, 120, 0, 20),  // a latitude of 0: no position
        Report(0x4840D6, 130, 52.4, 4.9), Report(0x109, 140, -33.9, 151.2, kNan),
    };
}

TEST(AircraftFilter, PassesByAddressDigitsOrRegistration) {
    const AircraftRegister aircraft_register = Register();
    struct Case {
        const char* what;
        const char* filter;
        std::vector<std::int32_t> passing;
    };
    // Blanks are trimmed; a "0x" prefix and leading zeros are dropped before digits are matched
    // against the start of the address. So "0x000105" matches 105, while "40D6", found only inside
    // 4840D6, does not. "0" matches nothing, because no address's digits begin with 0.
    const Case cases[] = {
        {"empty passes all", "", {0x4840D6, 0x400F01, 0x105, 0x109}},
        {"blanks only pass all", "  ", {0x4840D6, 0x400F01, 0x105, 0x109}},
        {"a whole address", "109", {0x109}},
        {"an address's first digits", "48", {0x4840D6}},
        {"0x and leading zeros ignored, any case", "0x000105", {0x105}},
        {"a lone 0 is a digit, not nothing", "0", {}},
        {"digits inside the address do not count", "40D6", {}},
        {"the register's registration, lower case", "ph-bx", {0x4840D6}},
        {"the report's own registration, inside", "EUU", {0x400F01}},
        {"nothing matches", "ZZZ", {}},
    };
    const std::vector<AircraftReport> reports = Reports();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AircraftFilter filter(c.filter, aircraft_register);
        // Take passes the reports' own registrations in; the "EUU" case passes only through the
        // report's registration.
        filter.Take(reports);
        std::vector<std::int32_t> passing;
        for (const std::int32_t address : {0x4840D6, 0x400F01, 0x105, 0x109}) {
            if (filter.Passes(address)) passing.push_back(address);
        }
        EXPECT_EQ(passing, c.passing);
    }
}

TEST(AircraftFilter, AnyReportOfAnAircraftWithTheRegistrationPassesIt) {
    // The registration changes on the third report; the filter still finds it.
    const AircraftRegister none;
    const std::vector<AircraftReport> reports = {Report(0x10, 1, 1, 1, 0, "OLD-1"),
                                                 Report(0x10, 2, 1, 1, 0, "OLD-1"),
                                                 Report(0x10, 3, 1, 1, 0, "NEW-2")};
    // A registration from any report of the address counts, so "new" passes 0x10 through its third
    // report alone.
    AircraftFilter filter("new", none);
    filter.Take(reports);
    EXPECT_TRUE(filter.Passes(0x10));
}

TEST(LayOutMap, GivesADotPerShownReportAndTheShownTracks) {
    const AircraftRegister aircraft_register = Register();
    const std::vector<AircraftReport> reports = Reports();
    // The two 0x4840D6 reports are 30 s apart, within the 60 s gap; every other address has a
    // single report, so there is one track.
    const std::vector<Track> tracks = BuildTracks(reports, 60);
    ASSERT_EQ(tracks.size(), 1U);  // PH-BXA's two reports, 30 s apart

    const MapLayout all = LayOutMap(reports, tracks, "", aircraft_register);
    // Report 2 (latitude 0) is left out, so dot k stands for shown[k]: dot 2 is report 3.
    EXPECT_EQ(all.shown, (std::vector<std::size_t>{0, 1, 3, 4}));
    EXPECT_EQ(all.without_position, 1U);
    ASSERT_EQ(all.dots.size(), 4U);
    EXPECT_EQ(all.dots[2].report, 3U);
    EXPECT_EQ(all.dots[2].address, 0x4840D6);
    EXPECT_EQ(all.dots[2].world, *WorldPosition(4.9, 52.4));
    EXPECT_EQ(all.dots[1].colour, AltitudeColour(2000));
    EXPECT_EQ(all.dots[3].colour, kUnknownAltitudeColour);
    ASSERT_EQ(all.track_dots.size(), 1U);
    // The track joins reports 0 and 3, which are dots 0 and 2.
    EXPECT_EQ(all.track_dots[0], (std::vector<std::uint32_t>{0, 2}));

    const MapLayout filtered = LayOutMap(reports, tracks, "G-EU", aircraft_register);
    // Only G-EUUA passes; PH-BXA's track goes with its reports.
    EXPECT_EQ(filtered.shown, std::vector<std::size_t>{1});
    EXPECT_TRUE(filtered.tracks.empty());
    // The report without position is counted before filtering.
    EXPECT_EQ(filtered.without_position, 1U);  // counted whatever the filter

    const MapLayout track_only = LayOutMap(reports, tracks, "PH", aircraft_register);
    EXPECT_EQ(track_only.shown, (std::vector<std::size_t>{0, 3}));
    ASSERT_EQ(track_only.track_dots.size(), 1U);
    // With only PH-BXA shown, its reports become dots 0 and 1, and the track is renumbered to
    // match.
    EXPECT_EQ(track_only.track_dots[0], (std::vector<std::uint32_t>{0, 1}));
}

TEST(LayOutMap, APoleIsKeptAtThePlanesEdge) {
    const std::vector<AircraftReport> reports = {Report(1, 1, 90, 0), Report(2, 1, -90, 0)};
    // WorldPosition refuses ±90, so the layout pulls a pole in to ±89.999 to keep a dot for it.
    const MapLayout layout = LayOutMap(reports, {}, "", AircraftRegister());
    ASSERT_EQ(layout.dots.size(), 2U);
    EXPECT_EQ(layout.dots[0].world, *WorldPosition(0, 89.999));
    EXPECT_EQ(layout.dots[1].world, *WorldPosition(0, -89.999));
}

}  // namespace
}  // namespace kestrin
