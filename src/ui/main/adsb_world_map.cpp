#include "ui/main/adsb_world_map.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "adsb/projection.h"
#include "ui/common/topojson.h"

namespace kestrin {

namespace {

// Natural Earth 1:50m countries (and their union, "land") as world-atlas TopoJSON.
constexpr const char* kMapDataName = "countries-50m.json";

// Mercator runs to infinity at the poles; a ring that reaches a pole (Antarctica) is cut at
// this latitude, which is far beyond the picture's edge (about 75 degrees) anyway.
constexpr double kLatitudeLimitDeg = 85.0;
constexpr int kGraticuleStepDeg = 15;

constexpr QColor kSeaColour(204, 218, 228);
constexpr QColor kLandColour(238, 235, 226);
constexpr QColor kGraticuleColour(181, 199, 213);
constexpr QColor kBorderColour(196, 188, 172);

QPointF Projected(double longitude_deg, double latitude_deg) {
    const double latitude = std::clamp(latitude_deg, -kLatitudeLimitDeg, kLatitudeLimitDeg);
    const std::optional<MapPoint> point = MapPosition(longitude_deg, latitude);
    return point ? QPointF(point->x, point->y) : QPointF();
}

// A ring with continuous longitudes, which may reach past an edge of the map; the caller
// draws it again one map width to the side.
QPolygonF ProjectRing(const GeoLine& ring) {
    QPolygonF polygon;
    const GeoLine unwrapped = UnwrappedRing(ring, kLatitudeLimitDeg);
    polygon.reserve(static_cast<qsizetype>(unwrapped.size()));
    for (const GeoPoint& point : unwrapped) {
        polygon.append(Projected(point.longitude_deg, point.latitude_deg));
    }
    return polygon;
}

// One path per polygon: its outline and its holes (the Caspian Sea and such), cut out by
// odd-even filling whatever their direction. Many small paths fill far faster than one
// path of the whole world.
std::vector<QPainterPath> LandPaths(const Topology& topology) {
    std::vector<QPainterPath> paths;
    for (const std::vector<GeoLine>& rings : ObjectPolygons(topology, "land")) {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        const auto add_ring = [&](const QPolygonF& ring) {
            path.addPolygon(ring);
            path.closeSubpath();
        };
        for (const GeoLine& points : rings) {
            const QPolygonF ring = ProjectRing(points);
            add_ring(ring);
            // A ring reaching past an edge of the map is added again one map width to the
            // side, so its overhang shows at the other edge.
            const QRectF bounds = ring.boundingRect();
            if (bounds.left() < 0) add_ring(ring.translated(kMapWidth, 0));
            if (bounds.right() > kMapWidth) add_ring(ring.translated(-kMapWidth, 0));
        }
        paths.push_back(std::move(path));
    }
    return paths;
}

QPainterPath BorderPath(const Topology& topology) {
    QPainterPath path;
    for (const GeoLine* shared : SharedArcs(topology, "countries")) {
        const GeoLine& arc = *shared;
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

}  // namespace

QImage RenderWorldMap() {
    QImage image(kMapWidth, kMapHeight, QImage::Format_RGB32);
    image.fill(kSeaColour);
    QPainter painter(&image);
    // A map point (x, y) belongs to pixel (round(x), round(y)), the pixel a dot at that point
    // lands on, so every shape is drawn half a pixel further on.
    painter.translate(0.5, 0.5);
    DrawGraticule(painter);

    const std::optional<Topology> topology = ReadMapTopology(kMapDataName);
    if (!topology) return image;  // a sea-only map still serves the dots

    painter.setRenderHint(QPainter::Antialiasing);
    for (const QPainterPath& path : LandPaths(*topology)) painter.fillPath(path, kLandColour);
    painter.setPen(QPen(kBorderColour, 0.7));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(BorderPath(*topology));
    return image;
}

QRgb WorldMapLandColour() {
    return kLandColour.rgb();
}

QRgb WorldMapSeaColour() {
    return kSeaColour.rgb();
}

}  // namespace kestrin
