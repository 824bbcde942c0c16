#include "model/time_parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrin {
namespace {

TEST(ParseTimestampText, ReadsBothFormsAsUtcSeconds) {
    const struct {
        std::string_view text;
        std::int64_t seconds;
        const char* shows;
    } cases[] = {
        {"1970-01-01 00:00:00", 0, "the epoch"},
        {"01.01.1970 00:00:00", 0, "the epoch, day first"},
        // 2016-09-20 is day 17064: 17064 x 86400 + 12 x 3600 + 34 x 60 + 56.
        {"2016-09-20 12:34:56", 1474374896, "a day of the mission"},
        {"20.09.2016 12:34:56", 1474374896, "the same, day first"},
        {"2016-02-29 23:59:59", 1456790399, "a leap day's last second"},
        {"2000-02-29 00:00:00", 951782400, "2000 is a leap year (divisible by 400)"},
        {"1969-12-31 23:59:59", -1, "before the epoch"},
        {"2038-01-19 03:14:08", 2147483648, "past 32-bit seconds"},
        {"9999-12-31 23:59:59", 253402300799, "the last time DateTimeText writes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseTimestampText(c.text), std::optional<std::int64_t>(c.seconds)) << c.shows;
    }
}

TEST(ParseTimestampText, RefusesEverythingElse) {
    const std::string_view refused[] = {
        "",
        "2016-09-20",              // no time of day
        "2016-09-20 12:34",        // no seconds
        "2016-09-20T12:34:56",     // ISO's T
        " 2016-09-20 12:34:56",    // a blank before
        "2016-09-20 12:34:56 ",    // a blank after
        "2016-09-20 12:34:56Z",    // a zone
        "2016/09/20 12:34:56",     // other separators
        "20.09.2016 12-34-56",     // time separators
        "2016-09.20 12:34:56",     // mixed date separators
        "20-09-2016 12:34:56",     // day first with dashes
        "2016-13-01 00:00:00",     // month 13
        "2016-00-10 00:00:00",     // month 0
        "2016-04-31 00:00:00",     // April has 30 days
        "2015-02-29 00:00:00",     // not a leap year
        "1900-02-29 00:00:00",     // divisible by 100, not by 400
        "2016-09-00 00:00:00",     // day 0
        "2016-09-20 24:00:00",     // hour 24
        "2016-09-20 12:60:00",     // minute 60
        "2016-09-20 23:59:60",     // a leap second
        "2016-09-2a 12:34:56",     // a letter
        "+016-09-20 12:34:56",     // a sign
        "Time: 2016-09-20 12:34",  // free text of a log
    };
    for (const std::string_view text : refused) {
        EXPECT_EQ(ParseTimestampText(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace kestrin
