/*
 * Decodes TopoJSON text into a Topology: its arcs as degree lines, and for each named object a
 * list of geometries whose polygons are rings of arc indices. ObjectPolygons stitches those rings
 * into point lines. SharedArcs picks out the arcs that two or more geometries of an object use.
 * UnwrappedRing makes a ring's longitudes continuous and closes it round a pole when it winds once
 * round the globe. ObjectGeoJson joins these into one MultiPolygon feature with coordinates
 * rounded to 1e-4 degrees.
 */
#include "adsb/land_outline.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "model/json_text.h"

namespace kestrin {

namespace {

using nlohmann::json;

// A quantized topology's arcs hold delta-encoded positions, which its transform turns back
// into degrees from their running sums; without a transform they are degrees already.
std::vector<GeoLine> DecodeArcs(const json& topology) {
    bool quantized = false;
    double scale_x = 1.0;
    double scale_y = 1.0;
    double translate_x = 0.0;
    double translate_y = 0.0;
    // A transform marks the arcs as quantized. Without one, scale 1 and translate 0 leave each
    // position unchanged.
    if (const auto transform = topology.find("transform"); transform != topology.end()) {
        const json& scale = transform->at("scale");
        const json& translate = transform->at("translate");
        scale_x = scale.at(0).get<double>();
        scale_y = scale.at(1).get<double>();
        translate_x = translate.at(0).get<double>();
        translate_y = translate.at(1).get<double>();
        quantized = true;
    }
    std::vector<GeoLine> arcs;
    const json& encoded_arcs = topology.at("arcs");
    arcs.reserve(encoded_arcs.size());
    for (const json& positions : encoded_arcs) {
        GeoLine arc;
        arc.reserve(positions.size());
        double x = 0;
        double y = 0;
        for (const json& position : positions) {
            // In quantized arcs, x and y are running sums. With scale 0.01 and translate -180,
            // positions 100 and then 5 give x = -179 and then -178.95. Unquantized positions are
            // taken as they are, because the sum restarts at 0.
            x = (quantized ? x : 0.0) + position.at(0).get<double>();
            y = (quantized ? y : 0.0) + position.at(1).get<double>();
            arc.push_back({x * scale_x + translate_x, y * scale_y + translate_y});
        }
        arcs.push_back(std::move(arc));
    }
    return arcs;
}

std::vector<ArcRing> Rings(const json& rings) {
    std::vector<ArcRing> decoded;
    for (const json& ring : rings) decoded.push_back(ring.get<ArcRing>());
    return decoded;
}

const GeoLine* ArcOf(const std::vector<GeoLine>& arcs, int index) {
    // A negative index means the arc reversed: ~(-1) is 0 and ~(-3) is 2. Unknown indices yield
    // null.
    const std::size_t at = static_cast<std::size_t>(index >= 0 ? index : ~index);
    return at < arcs.size() ? &arcs[at] : nullptr;
}

GeoLine RingPoints(const ArcRing& arc_indexes, const std::vector<GeoLine>& arcs) {
    GeoLine ring;
    for (const int index : arc_indexes) {
        const GeoLine* arc = ArcOf(arcs, index);
        if (arc == nullptr || arc->empty()) continue;
        // Each arc begins where the previous one ended; keep that shared point once.
        const std::size_t skip = ring.empty() ? 0 : 1;
        if (index >= 0) {
            // A reversed arc is inserted from its end, so the ring keeps its direction of travel.
            ring.insert(ring.end(), arc->begin() + static_cast<std::ptrdiff_t>(skip), arc->end());
        } else {
            ring.insert(ring.end(), arc->rbegin() + static_cast<std::ptrdiff_t>(skip), arc->rend());
        }
    }
    return ring;
}

const std::vector<ArcPolygons>* ObjectOf(const Topology& topology, std::string_view name) {
    const auto found = topology.objects.find(name);
    return found == topology.objects.end() ? nullptr : &found->second;
}

double Rounded(double degrees) {
    // 1e-4 degrees is about 11 m of latitude, which is enough for an outline and keeps the numbers
    // short.
    return std::round(degrees * 1e4) / 1e4;
}

}  // namespace

std::optional<Topology> ParseTopology(std::string_view text) {
    // Parsing without exceptions turns malformed text into a discarded value, which fails the
    // object check below.
    const json topology = json::parse(text, nullptr, false);
    if (!topology.is_object() || topology.value("type", "") != "Topology") return std::nullopt;
    // at() and get() throw json::exception on a missing key or a wrong type; the catch below turns
    // any of these into no topology.
    try {
        Topology decoded;
        decoded.arcs = DecodeArcs(topology);
        for (const auto& [name, object] : topology.at("objects").items()) {
            // Each object gets an entry even when it has no geometries, so ObjectOf still finds
            // it.
            std::vector<ArcPolygons>& geometries = decoded.objects[name];
            const auto add = [&](const json& geometry) {
                const std::string type = geometry.value("type", "");
                if (type == "Polygon") {
                    geometries.push_back({Rings(geometry.at("arcs"))});
                } else if (type == "MultiPolygon") {
                    ArcPolygons polygons;
                    for (const json& rings : geometry.at("arcs")) polygons.push_back(Rings(rings));
                    geometries.push_back(std::move(polygons));
                } else {
                    geometries.emplace_back();  // keeps the geometries' numbering
                }
            };
            if (object.value("type", "") == "GeometryCollection") {
                for (const json& geometry : object.at("geometries")) add(geometry);
            } else {
                add(object);
            }
        }
        return decoded;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::vector<std::vector<GeoLine>> ObjectPolygons(const Topology& topology,
                                                 std::string_view object_name) {
    std::vector<std::vector<GeoLine>> polygons;
    const std::vector<ArcPolygons>* object = ObjectOf(topology, object_name);
    if (object == nullptr) return polygons;
    for (const ArcPolygons& geometry : *object) {
        for (const std::vector<ArcRing>& rings : geometry) {
            std::vector<GeoLine> polygon;
            for (const ArcRing& ring : rings) polygon.push_back(RingPoints(ring, topology.arcs));
            polygons.push_back(std::move(polygon));
        }
    }
    return polygons;
}

std::vector<const GeoLine*> SharedArcs(const Topology& topology, std::string_view object_name) {
    const std::vector<GeoLine>& arcs = topology.arcs;
    std::vector<const GeoLine*> shared;
    const std::vector<ArcPolygons>* object = ObjectOf(topology, object_name);
    if (object == nullptr) return shared;
    // For each arc, the distinct geometry indices that use it. An arc used by several rings of one
    // geometry still counts once, so only arcs between different geometries are shared.
    std::vector<std::vector<std::size_t>> uses(arcs.size());
    for (std::size_t geometry = 0; geometry < object->size(); ++geometry) {
        for (const std::vector<ArcRing>& rings : (*object)[geometry]) {
            for (const ArcRing& ring : rings) {
                for (const int index : ring) {
                    const std::size_t at = static_cast<std::size_t>(index >= 0 ? index : ~index);
                    if (at >= uses.size()) continue;
                    std::vector<std::size_t>& users = uses[at];
                    if (std::find(users.begin(), users.end(), geometry) == users.end())
                        users.push_back(geometry);
                }
            }
        }
    }
    for (std::size_t at = 0; at < arcs.size(); ++at) {
        // The pointers point into topology.arcs and stay valid only while that topology lives and
        // its arcs are unchanged.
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
        // A jump of more than 180 degrees is taken as a crossing of the antimeridian. For example,
        // 170 followed by -170 is shifted to 190, and every later point carries the same shift.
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
    // A ring that ends more than 180 degrees from where it began winds round a pole. Two points at
    // the pole latitude close it, south when the latitudes sum below zero; these are the two extra
    // points reserved above.
    if (std::abs(winding_deg) > 180.0) {
        const double pole_deg = latitude_sum_deg < 0 ? -pole_latitude_deg : pole_latitude_deg;
        unwrapped.push_back({previous_deg, pole_deg});
        unwrapped.push_back({ring.front().longitude_deg, pole_deg});
    }
    return unwrapped;
}

std::string ObjectGeoJson(const Topology& topology, std::string_view object_name) {
    std::string text;
    JsonWriter out(text);
    out.BeginObject().Key("type").String("Feature").Key("properties").BeginObject().EndObject();
    out.Key("geometry").BeginObject().Key("type").String("MultiPolygon");
    out.Key("coordinates").BeginArray();
    for (const std::vector<GeoLine>& polygon : ObjectPolygons(topology, object_name)) {
        out.BeginArray();
        for (const GeoLine& ring : polygon) {
            GeoLine points = UnwrappedRing(ring, 90.0);
            if (points.empty()) continue;
            const GeoPoint first = points.front();
            const GeoPoint last = points.back();
            // GeoJSON rings must end on their first position, so the first point is repeated when
            // the decoded ring does not already close.
            if (first.longitude_deg != last.longitude_deg ||
                first.latitude_deg != last.latitude_deg)
                points.push_back(first);
            out.BeginArray();
            for (const GeoPoint& point : points) {
                out.BeginArray()
                    .Number(Rounded(point.longitude_deg))
                    .Number(Rounded(point.latitude_deg))
                    .EndArray();
            }
            out.EndArray();
        }
        out.EndArray();
    }
    out.EndArray().EndObject().EndObject();
    return text;
}

}  // namespace kestrin
