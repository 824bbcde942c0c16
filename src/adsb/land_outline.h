#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adsb/projection.h"

namespace kestrin {

// The Natural Earth data bundled with the program comes as world-atlas TopoJSON: shared
// arcs of quantized, delta-encoded positions, and objects ("land", "countries") whose
// polygons name the arcs they are made of. It is decoded here once, for the windows and for
// the page alike.
using GeoLine = std::vector<GeoPoint>;

// A ring as a list of arcs: index i is arc i as stored, ~i the same arc walked backwards.
using ArcRing = std::vector<int>;
// One geometry of an object: its polygons, each an outline and its holes.
using ArcPolygons = std::vector<std::vector<ArcRing>>;

struct Topology {
    std::vector<GeoLine> arcs;  // in degrees
    std::map<std::string, std::vector<ArcPolygons>, std::less<>> objects;
};

// The topology of a TopoJSON text; none when it is not one.
std::optional<Topology> ParseTopology(std::string_view json);

// The polygons of one object ("land"), each a list of rings: the outline and its holes.
std::vector<std::vector<GeoLine>> ObjectPolygons(const Topology& topology,
                                                 std::string_view object_name);

// The arcs that two different geometries of an object share: borders between countries, as
// coastlines belong to one country only.
std::vector<const GeoLine*> SharedArcs(const Topology& topology, std::string_view object_name);

// The data keeps every longitude within -180..180, so a ring crossing the antimeridian jumps
// across the whole map. Walked with continuous longitudes it stays one shape, which may then
// reach past -180 or 180. A ring whose longitudes wind once round the globe encloses a pole
// and is closed through it, along pole_latitude_deg.
GeoLine UnwrappedRing(const GeoLine& ring, double pole_latitude_deg);

// One object as a GeoJSON MultiPolygon feature, its rings unwrapped (poles at ±90) and
// closed, positions to 1e-4 degrees (about 10 m, finer than the data).
std::string ObjectGeoJson(const Topology& topology, std::string_view object_name);

}  // namespace kestrin
