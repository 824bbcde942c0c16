/*
 * Turns computed passes and element sets into the text the programs print: a JSON object per pass,
 * a plain table, log sentences and a warning for old elements. Times go through UtcText or
 * PassTimeIso, which both round to the nearest second first. Azimuths go through AzimuthTenths, so
 * the table and the JSON round them alike.
 */
#include "orbit/pass_text.h"

#include <cmath>
#include <cstdio>

#include "model/dates.h"
#include "model/json_text.h"

namespace kestrin {

namespace {

// Fixed-point printf with the given number of decimals; 0 decimals prints no point, as for the
// height in metres.
std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string UtcText(double unix_seconds) {
    // std::llround takes halves away from zero: 1000.5 s becomes 1001.
    return DateTimeText(std::llround(unix_seconds));
}

}  // namespace

std::string PassTimeIso(double unix_seconds) {
    return IsoDateTimeText(std::llround(unix_seconds));
}

std::string ElementsName(const Elements& elements) {
    const std::string number = std::to_string(elements.catalogue_number);
    return elements.name.empty() ? number : elements.name + " (" + number + ")";
}

double ElementsAgeDays(const Elements& elements, double at_s) {
    // The result keeps its fraction and is negative before the epoch: 36 hours after it gives 1.5.
    return (at_s - elements.EpochUnixSeconds()) / 86400;
}

std::optional<std::string> OldElementsText(const Elements& elements, double at_s) {
    const double age_days = ElementsAgeDays(elements, at_s);
    // Exactly 14 days gives none; 20.9 days gives a sentence saying 20 days, because the cast cuts
    // off the fraction.
    if (age_days <= kOldElementsDays) return std::nullopt;
    return "the elements of " + ElementsName(elements) + " are " +
           std::to_string(static_cast<long long>(age_days)) + " days old (epoch " +
           UtcText(elements.EpochUnixSeconds()) + " UTC): passes and places may be off by minutes";
}

double AzimuthTenths(double azimuth_deg) {
    // 359.96 rounds to 360.0 and is wrapped to 0.0; 123.44 gives 123.4.
    const double rounded = std::round(azimuth_deg * 10) / 10;
    return rounded >= 360 ? rounded - 360 : rounded;
}

std::string PassJson(const Pass& pass) {
    std::string text;
    JsonWriter json(text, {", ", ": "});
    json.BeginObject();
    json.Key("aos").String(PassTimeIso(pass.aos_s));
    json.Key("tca").String(PassTimeIso(pass.tca_s));
    json.Key("los").String(PassTimeIso(pass.los_s));
    json.Key("max_elevation").Json(Fixed(pass.max_elevation_deg, 2));
    json.Key("aos_azimuth").Json(Fixed(AzimuthTenths(pass.aos_azimuth_deg), 1));
    json.Key("tca_azimuth").Json(Fixed(AzimuthTenths(pass.tca_azimuth_deg), 1));
    json.Key("los_azimuth").Json(Fixed(AzimuthTenths(pass.los_azimuth_deg), 1));
    // The key appears only for such passes and is never written as false.
    if (pass.always_visible) json.Key("always_visible").Bool(true);
    json.EndObject();
    return text;
}

std::string PassTable(const std::vector<Pass>& passes, const Elements& elements,
                      const Station& station, double from_s, double to_s) {
    std::string out = "Passes of " + ElementsName(elements) + " over " +
                      Fixed(station.place.latitude_deg, 4) + ", " +
                      Fixed(station.place.longitude_deg, 4) + ", " +
                      Fixed(station.place.height_km * 1000, 0) + " m, above " +
                      Fixed(station.min_elevation_deg, 1) + " deg, from " + UtcText(from_s) +
                      " to " + UtcText(to_s) + " UTC\n";
    out += "AOS (UTC)            TCA       LOS       max el  AOS az  TCA az  LOS az\n";
    for (const Pass& pass : passes) {
        char line[128];
        // TCA and LOS drop the first 11 characters of the UTC text, keeping only the time of day;
        // snprintf cuts any line longer than the buffer.
        std::snprintf(line, sizeof line, "%s  %s  %s  %6.2f  %6.1f  %6.1f  %6.1f",
                      UtcText(pass.aos_s).c_str(), UtcText(pass.tca_s).substr(11).c_str(),
                      UtcText(pass.los_s).substr(11).c_str(), pass.max_elevation_deg,
                      AzimuthTenths(pass.aos_azimuth_deg), AzimuthTenths(pass.tca_azimuth_deg),
                      AzimuthTenths(pass.los_azimuth_deg));
        out += line;
        // The format string has no line end, so one is added here in either case.
        out += pass.always_visible ? "  always above the minimum elevation\n" : "\n";
    }
    if (passes.empty()) out += "no passes\n";
    return out;
}

std::string NextPassText(const Pass& pass) {
    // For such a pass the aos and los times are where the searched range starts and ends, as the
    // pass search sets them.
    if (pass.always_visible) {
        return "always above the minimum elevation from " + UtcText(pass.aos_s) + " to " +
               UtcText(pass.los_s) + " UTC, maximum elevation " + Fixed(pass.max_elevation_deg, 1) +
               " deg";
    }
    return "AOS " + UtcText(pass.aos_s) + " UTC, maximum elevation " +
           Fixed(pass.max_elevation_deg, 1) + " deg, LOS " + UtcText(pass.los_s) + " UTC";
}

}  // namespace kestrin
