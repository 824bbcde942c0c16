/*
 * Checks the date helpers against fixed texts and numbers. ParseTimestampText reads beacon times,
 * written year first or day first, into seconds since 1970 UTC. ParseRangeTime reads ISO times and
 * whole days as one end of a range, and ValueColumnName turns a catalogue value into an
 * identifier. In each table an input is paired with the wanted result, where nullopt means the
 * text must be refused. Failure messages put the input in brackets so that leading or trailing
 * spaces show.
 */
#include "model/dates.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "model/catalogue.h"

namespace kestrin {
namespace {

// One row of the timestamp table. An empty seconds marks a text that must be rejected, either for
// its shape or for a day, month or clock field that is out of range.
struct TimeCase {
    const char* text;
    std::optional<std::int64_t> seconds;
};

TEST(ParseTimestampText, ReadsBothFormsOfABeaconTime) {
    const TimeCase cases[] = {
        {"1970-01-01 00:00:00", 0},
        {"2019-03-14 10:15:00", 1552558500},
        {"14.03.2019 10:15:00", 1552558500},  // day first, as some logs write it
        {"1969-12-31 23:59:59", -1},
        {"2016-02-29 12:00:00", 1456747200},  // a leap day
        {"2000-02-29 00:00:00", 951782400},   // 2000 is a leap year
        {"0001-01-01 00:00:00", -62135596800},
        {"9999-12-31 23:59:59", 253402300799},
        {"2019-02-29 00:00:00", std::nullopt},  // 2019 is not
        {"1900-02-29 00:00:00", std::nullopt},  // nor is 1900
        {"2019-13-01 00:00:00", std::nullopt},
        {"2019-04-31 00:00:00", std::nullopt},
        {"2019-03-14 24:00:00", std::nullopt},
        {"2019-03-14 10:60:00", std::nullopt},
        {"2019-03-14 10:15:60", std::nullopt},
        {"2019-03-14T10:15:00", std::nullopt},
        {"2019-03-14 10:15", std::nullopt},
        {" 2019-03-14 10:15:00", std::nullopt},
        {"14/03/2019 10:15:00", std::nullopt},
        {"2019-3-14 10:15:00 ", std::nullopt},
        {"", std::nullopt},
    };
    // Worked case: 2019-03-14 is 17969 days after 1970, and 10:15:00 is 36900 seconds, so 17969 *
    // 86400 + 36900 = 1552558500. The day-first form must give the same number.
    for (const TimeCase& c : cases) {
        EXPECT_EQ(ParseTimestampText(c.text), c.seconds) << "[" << c.text << "]";
    }
}

TEST(ParseTimestampText, ReadsBackEveryDateTimeText) {
    // The step is 86399 * 37 = 3196763 seconds, which is 37 days less 37 seconds, so each text
    // lands on another clock time as well as another day. About 3128 texts, from roughly 1811 to
    // 2128 and including times before 1970, must read back unchanged.
    for (std::int64_t seconds = -5000000000; seconds < 5000000000; seconds += 86399 * 37) {
        EXPECT_EQ(ParseTimestampText(DateTimeText(seconds)), seconds) << DateTimeText(seconds);
    }
}

TEST(ParseRangeTime, ReadsIsoTimesAndWholeDays) {
    struct Case {
        const char* text;
        RangeEnd end;
        std::optional<std::int64_t> seconds;
    };
    // A bare day is widened by the range end: 2026-12-13 is 1797120000 as From and 1797120000 +
    // 86399 = 1797206399 as To, so a To day covers its last second. A time needs the T and the
    // seconds, and it takes no offset other than an optional Z.
    const Case cases[] = {
        {"2026-12-13T10:00:00Z", RangeEnd::From, 1797156000},
        {"2026-12-13T10:00:00Z", RangeEnd::To, 1797156000},
        {"2026-12-13T10:00:00", RangeEnd::From, 1797156000},  // UTC all the same
        {"2026-12-13", RangeEnd::From, 1797120000},           // its first second
        {"2026-12-13", RangeEnd::To, 1797206399},             // its last second
        {"1969-12-31", RangeEnd::To, -1},
        {"2026-12-13 10:00:00", RangeEnd::From, std::nullopt},
        {"2026-12-13T10:00Z", RangeEnd::From, std::nullopt},
        {"2026-12-13T10:00:00+01:00", RangeEnd::From, std::nullopt},
        {"2026-13-13", RangeEnd::From, std::nullopt},
        {"13.12.2026", RangeEnd::From, std::nullopt},
        {"", RangeEnd::To, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseRangeTime(c.text, c.end), c.seconds)
            << "[" << c.text << "] as " << (c.end == RangeEnd::From ? "from" : "to");
    }
}

TEST(ValueColumnName, IsGroupAndCaptionAsAnIdentifier) {
    const std::pair<int, const char*> cases[] = {
        {0, "eps_boost_conv_volt_1"},  // " #" is one underscore
        {3, "eps_battery_voltage"},   {28, "obc_gssb1_curr"},
        {33, "adcs_gssb1_curr"},                          // the same caption in another group
        {42, "adsb_3_3v_board_curr"}, {48, "adsb_icao"},  // none at the end
        {49, "adsb_latitude"},
    };
    for (const auto& [index, name] : cases) EXPECT_EQ(ValueColumnName(index), name) << index;

    // Every name may hold only lowercase letters, digits and underscores, and gathering the names
    // in a set proves that no two values share a column name.
    std::set<std::string> names;
    for (int i = 0; i < kValueCount; ++i) {
        const std::string name = ValueColumnName(i);
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
                  std::string::npos)
            << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kValueCount));  // no two alike
}

}  // namespace
}  // namespace kestrin
