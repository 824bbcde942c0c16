#include "adsb/position_export.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

TEST(PositionExportText, AnEmptyListGivesTheHeaderOnly) {
    EXPECT_EQ(PositionExportText(AdsbReportList{}), "n;lat;long\r\n");
}

TEST(PositionExportText, WritesOneLinePerRowInListOrder) {
    AdsbReportList reports;
    reports.Insert("T2 | ABC    | -33.9      | 151.2      | 0     |  ");
    reports.Insert("T1 | 4840D6 | 52.5       | 13.25      | 35000 | Boeing 737");
    reports.Insert("T3 | ABC    | 0          | -0.5       | 0     |  ");
    reports.Insert("T4 | ABC    | 10         | 200        | 0     |  ");
    reports.Insert("T1 | 4840D6 | 52.5       | 13.25      | 35000 | Boeing 737");
    EXPECT_EQ(PositionExportText(reports),
              "n;lat;long\r\n"
              "0;52.5N;13.25     E\r\n"
              "1;52.5N;13.25     E\r\n"  // a row loaded twice is written twice
              "2;33.9S;151.2     E\r\n"  // south: the magnitude and S
              "3;0S;-0.5      E\r\n"     // latitude 0 counts as south; the sign stays, E follows
              "4;10N;200       E\r\n");  // a longitude above 180 is written unreduced
}

TEST(PositionExportText, TakesTheCutLatitudeText) {
    AdsbReportList reports;
    reports.Insert("T | ABC    | -51.456699 | 1          | 0     |  ");
    EXPECT_EQ(PositionExportText(reports), "n;lat;long\r\n0;51.456699S;1         E\r\n");
}

}  // namespace
}  // namespace kestrin
