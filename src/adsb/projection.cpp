/*
 * Converts between degrees and three planes: the fixed 720 by 466 pixel map, dot places on that
 * map, and the unit-square world plane. All three share the Mercator term ln(tan(pi/4 + b/2)). The
 * file also reads positions from report rows and typed texts, taking 360 off any longitude above
 * 180.
 */
#include "adsb/projection.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "model/numbers.h"

namespace kestrin {

namespace {

constexpr double kPixelsPerDegree = 2.0;
constexpr double kEquatorRow = 234.0;
constexpr double kHalfArcSecondDeg = 0.5 / 3600.0;

// Latitude 0 gives ln(tan(pi/4)) = 0, which is row 234; northern latitudes give smaller rows. For
// 45 degrees, ln(tan(67.5°)) ≈ 0.881 and the radius is ≈ 114.6, so the row is about 133.
double MercatorRow(double latitude_deg) {
    const double b = latitude_deg * std::numbers::pi / 180.0;
    // Radius of the map's cylinder in pixels: 360 degrees over 720 pixels.
    const double radius_px = kPixelsPerDegree * 180.0 / std::numbers::pi;
    return kEquatorRow - radius_px * std::log(std::tan(std::numbers::pi / 4.0 + b / 2.0));
}

// NaN and infinities fail the check, and so does a latitude of exactly ±90, where the tangent has
// no finite value.
bool OnTheEarth(double longitude_deg, double latitude_deg) {
    return std::isfinite(longitude_deg) && std::isfinite(latitude_deg) &&
           std::abs(latitude_deg) < 90.0;
}

}  // namespace

std::optional<MapPoint> MapPosition(double longitude_deg, double latitude_deg) {
    if (!OnTheEarth(longitude_deg, latitude_deg)) return std::nullopt;
    // Longitude -180 maps to x 0 and +180 maps to x 720.
    return MapPoint{kPixelsPerDegree * longitude_deg + 360.0, MercatorRow(latitude_deg)};
}

std::optional<MapPoint> PlotPosition(double longitude_deg, double latitude_deg) {
    if (!OnTheEarth(longitude_deg, latitude_deg)) return std::nullopt;
    const double lambda = longitude_deg + kHalfArcSecondDeg;
    const double b = latitude_deg + kHalfArcSecondDeg;
    // The check is repeated because the offset can push a latitude just under 90 to 90 or beyond.
    if (!OnTheEarth(lambda, b)) return std::nullopt;
    // Only y is rounded; x stays fractional.
    const double y = std::nearbyint(MercatorRow(b));  // default rounding: halves to even
    return MapPoint{kPixelsPerDegree * lambda + 360.0, y};
}

std::optional<WorldPoint> WorldPosition(double longitude_deg, double latitude_deg) {
    if (!OnTheEarth(longitude_deg, latitude_deg)) return std::nullopt;
    const double b = latitude_deg * std::numbers::pi / 180.0;
    // At kMercatorLimitDeg the logarithm equals pi, so y is 0; the equator gives 0.5.
    const double y =
        0.5 - std::log(std::tan(std::numbers::pi / 4.0 + b / 2.0)) / (2.0 * std::numbers::pi);
    return WorldPoint{(longitude_deg + 180.0) / 360.0, y};
}

GeoPoint GeoPosition(WorldPoint point) {
    // y 0.5 gives sinh(0) = 0, which is latitude 0. y 0 gives atan(sinh(pi)) ≈ 85.0511 degrees. A
    // y outside 0..1 still maps to a latitude below 90.
    const double latitude_rad = std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * point.y)));
    return {point.x * 360.0 - 180.0, latitude_rad * 180.0 / std::numbers::pi};
}

double LogBase(double base, double number) {
    // The negated tests also send NaN to 0. Base 1 has a logarithm of 0 and is caught below. For
    // example, LogBase(2, 8) is 3.
    if (!(base > 0) || !(number > 0)) return 0;
    const double divisor = std::log(base);
    if (divisor == 0) return 0;
    return std::log(number) / divisor;
}

namespace {

ReportPosition Reduced(double longitude_deg, double latitude_deg) {
    // Only one 360 is taken off, and only above 180: 190 becomes -170, 540 becomes 180, and
    // negative longitudes stay as they are.
    if (longitude_deg > 180) longitude_deg -= 360;
    return {longitude_deg, latitude_deg};
}

}  // namespace

ReportPosition ReportRowPosition(std::string_view row) {
    std::vector<std::string_view> fields;
    constexpr std::string_view kSeparator = " | ";
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = row.find(kSeparator, start);
        if (at == std::string_view::npos) {
            fields.push_back(row.substr(start));
            break;
        }
        fields.push_back(row.substr(start, at - start));
        start = at + kSeparator.size();
    }
    // A row with fewer fields reads the missing numbers as 0.
    const double latitude = fields.size() > 2 ? LeadingNumber(fields[2]) : 0;
    const double longitude = fields.size() > 3 ? LeadingNumber(fields[3]) : 0;
    return Reduced(longitude, latitude);
}

ReportPosition TypedPosition(std::string_view latitude_text, std::string_view longitude_text) {
    return Reduced(LeadingNumber(longitude_text), LeadingNumber(latitude_text));
}

}  // namespace kestrin
