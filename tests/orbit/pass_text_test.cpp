// The passes' printed forms, which kestrin-decode, kestrin-station and the web page share.
#include "orbit/pass_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrin {
namespace {

// 2026-12-11 12:31:35 / 12:37:10 / 12:42:48 UTC, with fractions that round to those seconds.
Pass SamplePass() {
    Pass pass;
    pass.aos_s = 1796992295.4;
    pass.tca_s = 1796992629.6;
    pass.los_s = 1796992968.0;
    // This prints as 43.22 in the JSON and the table, but as 43.2 in the log line.
    pass.max_elevation_deg = 43.218;
    pass.aos_azimuth_deg = 359.96;  // rounds to 360.0, which is north: 0.0
    pass.tca_azimuth_deg = 123.44;
    // Azimuths print with one decimal, so this becomes 280.1.
    pass.los_azimuth_deg = 280.06;
    return pass;
}

// Epoch day 335.25 of 2026: 1 December 06:00 UTC, 1796104800.
Elements SampleElements(std::string name) {
    Elements elements;
    elements.name = std::move(name);
    elements.catalogue_number = 99901;
    elements.epoch_year = 2026;
    elements.epoch_day = 335.25;
    return elements;
}

TEST(PassText, JsonRoundsTimesToTheSecondAndNorthToZero) {
    // Keys appear in a fixed order. The always_visible key is left out for an ordinary pass.
    EXPECT_EQ(PassJson(SamplePass()),
              "{\"aos\": \"2026-12-11T12:31:35Z\", \"tca\": \"2026-12-11T12:37:10Z\", "
              "\"los\": \"2026-12-11T12:42:48Z\", \"max_elevation\": 43.22, "
              "\"aos_azimuth\": 0.0, \"tca_azimuth\": 123.4, \"los_azimuth\": 280.1}");
}

// A geostationary satellite over the whole range of TableNamesSatelliteStationAndRange.
Pass AlwaysVisiblePass() {
    // always_visible marks a pass that spans the whole search range, so its AOS and LOS are the
    // range's ends.
    return {.aos_s = 1796990400,
            .tca_s = 1796992000.4,
            .los_s = 1796994000,
            .max_elevation_deg = 34.786,
            .aos_azimuth_deg = 182.393,
            .tca_azimuth_deg = 182.418,
            .los_azimuth_deg = 182.357,
            .always_visible = true};
}

TEST(PassText, MarksAPassSpanningTheRangeInJsonTableAndLog) {
    // The three azimuths 182.393, 182.418 and 182.357 all print as 182.4, and "always_visible":
    // true is appended last.
    EXPECT_EQ(PassJson(AlwaysVisiblePass()),
              "{\"aos\": \"2026-12-11T12:00:00Z\", \"tca\": \"2026-12-11T12:26:40Z\", "
              "\"los\": \"2026-12-11T13:00:00Z\", \"max_elevation\": 34.79, "
              "\"aos_azimuth\": 182.4, \"tca_azimuth\": 182.4, \"los_azimuth\": 182.4, "
              "\"always_visible\": true}");
    const std::string table = PassTable({AlwaysVisiblePass()}, SampleElements("KESTRIN"),
                                        {{52.5, -1.25, 0.1207}, 0}, 1796990400, 1796994000);
    // Cutting after the first newline followed by the year skips the two heading lines. What
    // remains is the single row, with its note after the azimuth columns.
    EXPECT_EQ(table.substr(table.find("\n2026") + 1),
              "2026-12-11 12:00:00  12:26:40  13:00:00   34.79   182.4   182.4   182.4  always "
              "above the minimum elevation\n");
    EXPECT_EQ(NextPassText(AlwaysVisiblePass()),
              "always above the minimum elevation from 2026-12-11 12:00:00 to 2026-12-11 "
              "13:00:00 UTC, maximum elevation 34.8 deg");
}

TEST(PassText, TableNamesSatelliteStationAndRange) {
    // A Station is a Geodetic place (height in km) plus a minimum elevation. Here 0.1207 km prints
    // as 121 m and 5 as 5.0 deg.
    const Station station{{52.5, -1.25, 0.1207}, 5};
    const Elements elements = SampleElements("KESTRIN");
    const std::string heading =
        "Passes of KESTRIN (99901) over 52.5000, -1.2500, 121 m, above 5.0 deg, from "
        "2026-12-11 12:00:00 to 2026-12-11 13:00:00 UTC\n"
        "AOS (UTC)            TCA       LOS       max el  AOS az  TCA az  LOS az\n";
    EXPECT_EQ(
        PassTable({SamplePass()}, elements, station, 1796990400, 1796994000),
        heading + "2026-12-11 12:31:35  12:37:10  12:42:48   43.22     0.0   123.4   280.1\n");
    // An empty pass list still prints the full heading, followed by "no passes".
    EXPECT_EQ(PassTable({}, elements, station, 1796990400, 1796994000), heading + "no passes\n");
}

TEST(PassText, NamesElementsOlderThanFourteenDays) {
    // This equals the epoch of SampleElements, so each case's days are its age.
    const double epoch_s = 1796104800;
    struct Case {
        const char* what;
        std::string name;
        double days;
        std::optional<std::string> expected;
    };
    // Exactly 14 days gives no text, so only an age beyond 14 days counts. An age of 14.5 days
    // prints as 14. An empty name falls back to the catalogue number without parentheses.
    const Case cases[] = {
        {"fresh", "KESTRIN", 1, std::nullopt},
        {"fourteen days are not yet old", "KESTRIN", 14, std::nullopt},
        {"just older", "KESTRIN", 14.5,
         "the elements of KESTRIN (99901) are 14 days old (epoch 2026-12-01 06:00:00 UTC): "
         "passes and places may be off by minutes"},
        {"a set without a title goes by its number", "", 20,
         "the elements of 99901 are 20 days old (epoch 2026-12-01 06:00:00 UTC): "
         "passes and places may be off by minutes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Elements elements = SampleElements(c.name);
        // OldElementsText gives nullopt for sets that are not yet old.
        EXPECT_EQ(OldElementsText(elements, epoch_s + c.days * 86400), c.expected);
    }
}

TEST(PassText, NextPassForTheLog) {
    // The log line shows AOS, the maximum elevation with one decimal and LOS; TCA and the azimuths
    // are left out.
    EXPECT_EQ(NextPassText(SamplePass()),
              "AOS 2026-12-11 12:31:35 UTC, maximum elevation 43.2 deg, LOS 2026-12-11 12:42:48 "
              "UTC");
}

}  // namespace
}  // namespace kestrin
