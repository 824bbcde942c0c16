#include "ui/world_map.h"

#include <QColor>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "adsb/projection.h"

// The map data is compiled into the static library kestrin_ui, whose resources are not
// registered by themselves; Q_INIT_RESOURCE must stand outside any namespace.
static void InitMapResource() {
    Q_INIT_RESOURCE(map);
}

namespace kestrin {

namespace {

// Natural Earth 1:50m countries (and their union, "land") as world-atlas TopoJSON.
constexpr const char* kMapDataPath = ":/map/countries-50m.json";

// Mercator runs to infinity at the poles; a ring that reaches a pole (Antarctica) is cut at
// this latitude, which is far beyond the picture's edge (about 75 degrees) anyway.
constexpr double kLatitudeLimitDeg = 85.0;
constexpr int kGraticuleStepDeg = 15;

constexpr QColor kSeaColour(204, 218, 228);
constexpr QColor kLandColour(238, 235, 226);
constexpr QColor kGraticuleColour(181, 199, 213);
constexpr QColor kBorderColour(196, 188, 172);

struct GeoPoint {
    double longitude_deg;
    double latitude_deg;
};

using Arc = std::vector<GeoPoint>;

// TopoJSON arcs hold quantized, delta-encoded positions; the topology's transform turns
// the running sums back into degrees.
std::vector<Arc> DecodeArcs(const QJsonObject& topology) {
    const QJsonObject transform = topology.value("transform").toObject();
    const QJsonArray scale = transform.value("scale").toArray();
    const QJsonArray translate = transform.value("translate").toArray();
    const double scale_x = scale.at(0).toDouble(1.0);
    const double scale_y = scale.at(1).toDouble(1.0);
    const double translate_x = translate.at(0).toDouble();
    const double translate_y = translate.at(1).toDouble();

    std::vector<Arc> arcs;
    const QJsonArray encoded_arcs = topology.value("arcs").toArray();
    arcs.reserve(encoded_arcs.size());
    for (const QJsonValue& encoded : encoded_arcs) {
        const QJsonArray positions = encoded.toArray();
        Arc arc;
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
const Arc* ArcOf(const std::vector<Arc>& arcs, int index) {
    const std::size_t at = static_cast<std::size_t>(index >= 0 ? index : ~index);
    return at < arcs.size() ? &arcs[at] : nullptr;
}

std::vector<GeoPoint> RingPoints(const QJsonArray& arc_indexes, const std::vector<Arc>& arcs) {
    std::vector<GeoPoint> ring;
    for (const QJsonValue& value : arc_indexes) {
        const int index = value.toInt();
        const Arc* arc = ArcOf(arcs, index);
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

QPointF Projected(double longitude_deg, double latitude_deg) {
    const double latitude = std::clamp(latitude_deg, -kLatitudeLimitDeg, kLatitudeLimitDeg);
    const std::optional<MapPoint> point = MapPosition(longitude_deg, latitude);
    return point ? QPointF(point->x, point->y) : QPointF();
}

// The data keeps every longitude within -180..180, so a ring crossing the antimeridian jumps
// across the whole map. Walking it with continuous longitudes keeps it one shape, which may
// then reach past an edge; the caller draws it again one map width to the side. A ring whose
// longitudes wind once round the globe encloses a pole and is closed through it.
QPolygonF ProjectRing(const std::vector<GeoPoint>& ring) {
    QPolygonF polygon;
    if (ring.empty()) return polygon;
    polygon.reserve(static_cast<qsizetype>(ring.size()) + 2);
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
        polygon.append(Projected(longitude, point.latitude_deg));
    }
    const double winding_deg = previous_deg - ring.front().longitude_deg;
    if (std::abs(winding_deg) > 180.0) {
        const double pole_deg = latitude_sum_deg < 0 ? -kLatitudeLimitDeg : kLatitudeLimitDeg;
        polygon.append(Projected(previous_deg, pole_deg));
        polygon.append(Projected(ring.front().longitude_deg, pole_deg));
    }
    return polygon;
}

// One path per polygon: its outline and its holes (the Caspian Sea and such), cut out by
// odd-even filling whatever their direction. Many small paths fill far faster than one
// path of the whole world.
std::vector<QPainterPath> LandPaths(const QJsonObject& land, const std::vector<Arc>& arcs) {
    std::vector<QPainterPath> paths;
    const auto add_polygon = [&](const QJsonArray& rings) {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        const auto add_ring = [&](const QPolygonF& ring) {
            path.addPolygon(ring);
            path.closeSubpath();
        };
        for (const QJsonValue& value : rings) {
            const QPolygonF ring = ProjectRing(RingPoints(value.toArray(), arcs));
            add_ring(ring);
            // A ring reaching past an edge of the map is added again one map width to the
            // side, so its overhang shows at the other edge.
            const QRectF bounds = ring.boundingRect();
            if (bounds.left() < 0) add_ring(ring.translated(kMapWidth, 0));
            if (bounds.right() > kMapWidth) add_ring(ring.translated(-kMapWidth, 0));
        }
        paths.push_back(std::move(path));
    };
    for (const QJsonValue& value : land.value("geometries").toArray()) {
        const QJsonObject geometry = value.toObject();
        const QString type = geometry.value("type").toString();
        const QJsonArray polygons = geometry.value("arcs").toArray();
        if (type == "Polygon") {
            add_polygon(polygons);
        } else if (type == "MultiPolygon") {
            for (const QJsonValue& polygon : polygons) add_polygon(polygon.toArray());
        }
    }
    return paths;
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

// A border is an arc that two different countries share; coastlines belong to one only.
QPainterPath BorderPath(const QJsonObject& countries, const std::vector<Arc>& arcs) {
    std::vector<std::vector<int>> uses(arcs.size());
    const QJsonArray geometries = countries.value("geometries").toArray();
    for (int geometry = 0; geometry < geometries.size(); ++geometry) {
        CollectArcUses(geometries.at(geometry).toObject().value("arcs"), geometry, uses);
    }
    QPainterPath path;
    for (std::size_t at = 0; at < arcs.size(); ++at) {
        if (uses[at].size() < 2 || arcs[at].empty()) continue;
        const Arc& arc = arcs[at];
        path.moveTo(Projected(arc.front().longitude_deg, arc.front().latitude_deg));
        for (std::size_t k = 1; k < arc.size(); ++k) {
            const QPointF point = Projected(arc[k].longitude_deg, arc[k].latitude_deg);
            // A border running over the antimeridian is simply lifted across the jump.
            if (std::abs(arc[k].longitude_deg - arc[k - 1].longitude_deg) > 180.0) {
                path.moveTo(point);
            } else {
                path.lineTo(point);
            }
        }
    }
    return path;
}

void DrawGraticule(QPainter& painter) {
    painter.setPen(QPen(kGraticuleColour, 1.0));
    for (int longitude = -180; longitude <= 180; longitude += kGraticuleStepDeg) {
        const double x = MapPosition(longitude, 0)->x;
        painter.drawLine(QPointF(x, -1), QPointF(x, kMapHeight + 1));
    }
    for (int latitude = -90 + kGraticuleStepDeg; latitude < 90; latitude += kGraticuleStepDeg) {
        // On whole rows, as the dots are, so a line stays one crisp pixel high.
        const double y = std::round(MapPosition(0, latitude)->y);
        painter.drawLine(QPointF(-1, y), QPointF(kMapWidth + 1, y));
    }
}

std::optional<QJsonObject> ReadMapData() {
    InitMapResource();
    QFile file(kMapDataPath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) return std::nullopt;
    return document.object();
}

}  // namespace

QImage RenderWorldMap() {
    QImage image(kMapWidth, kMapHeight, QImage::Format_RGB32);
    image.fill(kSeaColour);
    QPainter painter(&image);
    // A map point (x, y) belongs to pixel (round(x), round(y)), the pixel a dot at that point
    // lands on, so every shape is drawn half a pixel further on.
    painter.translate(0.5, 0.5);
    DrawGraticule(painter);

    const std::optional<QJsonObject> topology = ReadMapData();
    if (!topology) return image;  // a sea-only map still serves the dots
    const std::vector<Arc> arcs = DecodeArcs(*topology);
    const QJsonObject objects = topology->value("objects").toObject();

    painter.setRenderHint(QPainter::Antialiasing);
    for (const QPainterPath& path : LandPaths(objects.value("land").toObject(), arcs)) {
        painter.fillPath(path, kLandColour);
    }
    painter.setPen(QPen(kBorderColour, 0.7));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(BorderPath(objects.value("countries").toObject(), arcs));
    return image;
}

QRgb WorldMapLandColour() {
    return kLandColour.rgb();
}

QRgb WorldMapSeaColour() {
    return kSeaColour.rgb();
}

}  // namespace kestrin
