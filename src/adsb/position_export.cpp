/*
 * Writes the report list as semicolon-separated lines of row number, latitude and longitude, all
 * taken from the texts of each row's fields.
 */
#include "adsb/position_export.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "model/numbers.h"

namespace kestrin {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

std::string PositionExportText(const AdsbReportList& reports) {
    std::string text = "n;lat;long";
    text += kLineEnd;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const std::vector<std::string_view> fields = ReportRowFields(reports[i]);
        const std::string_view latitude_field = fields.size() > 2 ? fields[2] : std::string_view();
        const std::string_view longitude_field = fields.size() > 3 ? fields[3] : std::string_view();
        const double latitude = LeadingNumber(latitude_field);
        // n is the row's sorted position, counted from 0.
        text += std::to_string(i);
        text += ';';
        // The sign becomes a letter: a latitude of -12.5 is written as 12.5 followed by S, and 0
        // also gets S.
        text += NumberText(std::abs(latitude));
        text += latitude > 0 ? 'N' : 'S';
        text += ';';
        // The longitude is copied as the row shows it, fill blanks and all, and never reduced.
        text += longitude_field;
        text += 'E';
        text += kLineEnd;
    }
    return text;
}

}  // namespace kestrin
