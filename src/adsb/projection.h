#pragma once

#include <optional>
#include <string_view>

namespace kestrin {

// The world map: 720 x 466 pixels, Mercator, 2 pixels per degree of longitude with -180 at
// the left edge, the equator on row 234. Dots and the map picture both come from here, so
// they always agree.
inline constexpr int kMapWidth = 720;
inline constexpr int kMapHeight = 466;

struct MapPoint {
    double x;
    double y;
};

// Unrounded pixel position of a point of the earth; none for |latitude| >= 90 or a number
// that is not finite. Used to draw the map itself.
std::optional<MapPoint> MapPosition(double longitude_deg, double latitude_deg);

// Where a dot for a reported position goes: half an arc-second is added to both coordinates,
// x = 2 lon + 360 unrounded, y the Mercator row rounded half to even. None where nothing is
// drawn. Longitudes are not reduced here.
std::optional<MapPoint> PlotPosition(double longitude_deg, double latitude_deg);

// The zoomable map's plane: the same true Mercator as MapPosition, as a unit square. x runs
// from 0 at longitude -180 to 1 at +180; y from 0 at kMercatorLimitDeg north to 1 as far
// south, the equator at 0.5. So MapPosition is (720 x, 234 + 720 (y - 0.5)).
inline constexpr double kMercatorLimitDeg = 85.0511287798066;

struct WorldPoint {
    double x;
    double y;

    bool operator==(const WorldPoint&) const = default;
};

// The plane's point of a place; none where MapPosition has none. Longitudes are not reduced,
// so 190 gives x beyond 1 and a view that repeats the world shows it at 170 W.
std::optional<WorldPoint> WorldPosition(double longitude_deg, double latitude_deg);

struct GeoPoint {
    double longitude_deg;
    double latitude_deg;
};

// The place of a point of the plane: WorldPosition's inverse.
GeoPoint GeoPosition(WorldPoint point);

// ln(number) / ln(base); 0 when either has no logarithm or the divisor is 0.
double LogBase(double base, double number);

struct ReportPosition {
    double longitude_deg;
    double latitude_deg;
};

// The position a report row holds: latitude from field 2, longitude from field 3 (fields
// split at " | "), read with LeadingNumber; a longitude above 180 has 360 taken off.
ReportPosition ReportRowPosition(std::string_view row);

// The same rule for a position typed as two texts (the test plot's latitude and longitude).
ReportPosition TypedPosition(std::string_view latitude_text, std::string_view longitude_text);

}  // namespace kestrin
