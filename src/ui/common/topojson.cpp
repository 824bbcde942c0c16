#include "ui/common/topojson.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>

// The map data is compiled into the static library kestrin_ui, whose resources are not
// registered by themselves; Q_INIT_RESOURCE must stand outside any namespace.
static void InitMapResource() {
    Q_INIT_RESOURCE(map);
}

namespace kestrin {

namespace {

// TopoJSON arcs hold quantized, delta-encoded positions; the topology's transform turns
// the running sums back into degrees.
std::vector<GeoLine> DecodeArcs(const QJsonObject& topology) {
    const QJsonObject transform = topology.value("transform").toObject();
    const QJsonArray scale = transform.value("scale").toArray();
    const QJsonArray translate = transform.value("translate").toArray();
    const double scale_x = scale.at(0).toDouble(1.0);
    const double scale_y = scale.at(1).toDouble(1.0);
    const double translate_x = translate.at(0).toDouble();
    const double translate_y = translate.at(1).toDouble();

    std::vector<GeoLine> arcs;
    const QJsonArray encoded_arcs = topology.value("arcs").toArray();
    arcs.reserve(encoded_arcs.size());
    for (const QJsonValue& encoded : encoded_arcs) {
        const QJsonArray positions = encoded.toArray();
        GeoLine arc;
        arc.reserve(positions.size());
        double x = 0;
        double y = 0;
        for (const QJsonValue& position : positions) {
            const QJsonArray delta = position.toArray();
            x += delta.at(0).toDouble();
            y += delta.at(1).toDouble();
            arc.push_back({x * scale_x + translate_x, y * scale_y + translate_y});
        }
        arcs.push_back(std::move(arc));
    }
    return arcs;
}

// An arc index i means arc i as stored, ~i the same arc walked backwards.
const GeoLine* ArcOf(const std::vector<GeoLine>& arcs, int index) {
    const std::size_t at = static_cast<std::size_t>(index >= 0 ? index : ~index);
    return at < arcs.size() ? &arcs[at] : nullptr;
}

GeoLine RingPoints(const QJsonArray& arc_indexes, const std::vector<GeoLine>& arcs) {
    GeoLine ring;
    for (const QJsonValue& value : arc_indexes) {
        const int index = value.toInt();
        const GeoLine* arc = ArcOf(arcs, index);
        if (arc == nullptr || arc->empty()) continue;
        // Each arc begins where the previous one ended; keep that shared point once.
        const std::size_t skip = ring.empty() ? 0 : 1;
        if (index >= 0) {
            ring.insert(ring.end(), arc->begin() + static_cast<std::ptrdiff_t>(skip), arc->end());
        } else {
            ring.insert(ring.end(), arc->rbegin() + static_cast<std::ptrdiff_t>(skip), arc->rend());
        }
    }
    return ring;
}

void CollectArcUses(const QJsonValue& arcs, int geometry, std::vector<std::vector<int>>& uses) {
    if (arcs.isArray()) {
        for (const QJsonValue& inner : arcs.toArray()) CollectArcUses(inner, geometry, uses);
        return;
    }
    const int index = arcs.toInt();
    const std::size_t at = static_cast<std::size_t>(index >= 0 ? index : ~index);
    if (at >= uses.size()) return;
    std::vector<int>& users = uses[at];
    if (std::find(users.begin(), users.end(), geometry) == users.end()) users.push_back(geometry);
}

}  // namespace

std::optional<Topology> ReadMapTopology(const QString& name) {
    InitMapResource();
    QFile file(":/map/" + name);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) return std::nullopt;
    const QJsonObject topology = document.object();
    return Topology{DecodeArcs(topology), topology.value("objects").toObject()};
}

std::vector<std::vector<GeoLine>> ObjectPolygons(const Topology& topology,
                                                 const QString& object_name) {
    std::vector<std::vector<GeoLine>> polygons;
    const auto add_polygon = [&](const QJsonArray& rings) {
        std::vector<GeoLine> polygon;
        for (const QJsonValue& value : rings) {
            polygon.push_back(RingPoints(value.toArray(), topology.arcs));
        }
        polygons.push_back(std::move(polygon));
    };
    const QJsonObject object = topology.objects.value(object_name).toObject();
    for (const QJsonValue& value : object.value("geometries").toArray()) {
        const QJsonObject geometry = value.toObject();
        const QString type = geometry.value("type").toString();
        const QJsonArray parts = geometry.value("arcs").toArray();
        if (type == "Polygon") {
            add_polygon(parts);
        } else if (type == "MultiPolygon") {
            for (const QJsonValue& polygon : parts) add_polygon(polygon.toArray());
        }
    }
    return polygons;
}

std::vector<const GeoLine*> SharedArcs(const Topology& topology, const QString& object_name) {
    const std::vector<GeoLine>& arcs = topology.arcs;
    std::vector<std::vector<int>> uses(arcs.size());
    const QJsonArray geometries =
        topology.objects.value(object_name).toObject().value("geometries").toArray();
    for (int geometry = 0; geometry < geometries.size(); ++geometry) {
        CollectArcUses(geometries.at(geometry).toObject().value("arcs"), geometry, uses);
    }
    std::vector<const GeoLine*> shared;
    for (std::size_t at = 0; at < arcs.size(); ++at) {
        if (uses[at].size() >= 2 && !arcs[at].empty()) shared.push_back(&arcs[at]);
    }
    return shared;
}

GeoLine UnwrappedRing(const GeoLine& ring, double pole_latitude_deg) {
    GeoLine unwrapped;
    if (ring.empty()) return unwrapped;
    unwrapped.reserve(ring.size() + 2);
    double shift_deg = 0;
    double previous_deg = ring.front().longitude_deg;
    double latitude_sum_deg = 0;
    for (const GeoPoint& point : ring) {
        double longitude = point.longitude_deg + shift_deg;
        if (longitude - previous_deg > 180.0) {
            shift_deg -= 360.0;
            longitude -= 360.0;
        } else if (longitude - previous_deg < -180.0) {
            shift_deg += 360.0;
            longitude += 360.0;
        }
        previous_deg = longitude;
        latitude_sum_deg += point.latitude_deg;
        unwrapped.push_back({longitude, point.latitude_deg});
    }
    const double winding_deg = previous_deg - ring.front().longitude_deg;
    if (std::abs(winding_deg) > 180.0) {
        const double pole_deg = latitude_sum_deg < 0 ? -pole_latitude_deg : pole_latitude_deg;
        unwrapped.push_back({previous_deg, pole_deg});
        unwrapped.push_back({ring.front().longitude_deg, pole_deg});
    }
    return unwrapped;
}

}  // namespace kestrin
