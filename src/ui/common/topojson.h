#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

#include "adsb/projection.h"

namespace kestrin {

// The Natural Earth data bundled with the program comes as world-atlas TopoJSON: shared
// arcs of quantized, delta-encoded positions, and objects ("land", "countries") whose
// polygons name the arcs they are made of.
using GeoLine = std::vector<GeoPoint>;

struct Topology {
    std::vector<GeoLine> arcs;  // in degrees
    QJsonObject objects;
};

// A bundled map file (":/map/" + name); none when it cannot be read or is not a topology.
std::optional<Topology> ReadMapTopology(const QString& name);

// The polygons of one object ("land"), each a list of rings: the outline and its holes.
std::vector<std::vector<GeoLine>> ObjectPolygons(const Topology& topology,
                                                 const QString& object_name);

// The arcs that two different geometries of an object share: borders between countries, as
// coastlines belong to one country only.
std::vector<const GeoLine*> SharedArcs(const Topology& topology, const QString& object_name);

// The data keeps every longitude within -180..180, so a ring crossing the antimeridian jumps
// across the whole map. Walked with continuous longitudes it stays one shape, which may then
// reach past -180 or 180. A ring whose longitudes wind once round the globe encloses a pole
// and is closed through it, along pole_latitude_deg.
GeoLine UnwrappedRing(const GeoLine& ring, double pole_latitude_deg);

}  // namespace kestrin
