/*
 * Draws a pannable, zoomable Mercator world map with coloured report dots, aircraft tracks, a
 * satellite track and footprint, and reports the dot under the pointer on hover and click. The
 * land and border paths are built once from two topology files and kept in plane units, where x
 * and y each run 0 to 1 and the world repeats every whole x. Painting builds two cached images for
 * a view: the base (sea, land, borders, graticule lines) and the dots layer (satellite track,
 * tracks, dots, outside squares). While those images don't match the view, they are scaled into
 * place. Any change to dots, tracks, satellite track or outside reports must bump dots_generation_
 * so the dots layer is redrawn. Footprint, graticule labels, selection, hover and highlight are
 * drawn live over the layers on every paint.
 */
#include "ui/map/map_canvas.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QResizeEvent>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "ui/common/topojson.h"

namespace kestrin {

namespace {

// The world's width in pixels from which on the 1:50m data is drawn: there the 1:110m
// data's simplified coasts begin to show their corners.
constexpr double kFineScale = 2000;
// About 10 m a pixel at the equator; the land data has no detail that fine anyway.
constexpr double kMaximumScale = 4194304;
// A wheel notch zooms by the square root of 2.
constexpr double kNotchFactor = 1.4142135623730951;
// A press that moves less than this is a click.
constexpr double kDragThresholdPx = 4;
// A dot is under the pointer within this many pixels; ReportAt compares squared distances against
// 49.
constexpr double kPointerReachPx = 7;
constexpr double kTrackWidthPx = 2.0;
// Graticule lines stand at least this far apart at the middle of the view.
constexpr double kGraticuleSpacingPx = 60;
// Kept in falling order: GraticuleStepDeg keeps the last step that is still wide enough, so it
// gets the finest one.
constexpr std::array<double, 14> kGraticuleStepsDeg = {30,  15,  10,   5,    2,    1,     0.5,
                                                       0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002};

// Paints the widget above and below the plane's 0..1 height, where the map has ended.
constexpr QColor kOffMapColour(188, 198, 206);
constexpr QColor kSeaColour(204, 218, 228);
constexpr QColor kLandColour(238, 235, 226);
constexpr QColor kBorderColour(190, 180, 162);
constexpr QColor kGraticuleColour(176, 195, 210);
constexpr QColor kLabelColour(78, 96, 112);
constexpr QColor kLabelGround(230, 236, 241, 190);
constexpr QColor kCasingColour(30, 30, 30);
constexpr QColor kHighlightColour(200, 0, 120);

// Scales each channel to 55%, for a dot's outline; for example (200, 0, 120) becomes (110, 0, 66).
// Alpha is dropped because qRgb is opaque.
QRgb Darker(QRgb colour) {
    return qRgb(qRed(colour) * 55 / 100, qGreen(colour) * 55 / 100, qBlue(colour) * 55 / 100);
}

// The part of a segment inside a rectangle (Liang-Barsky); none when it misses. Keeps far
// off-screen ends, which deep zooms give, away from the rasteriser.
std::optional<QLineF> Clipped(QLineF line, const QRectF& rect) {
    // t0 and t1 bound the part of the segment kept, as fractions along it from (x1, y1). Example:
    // (-50, 50) to (50, 50) in a rect from 0 to 100 gives t0 = 0.5 from the left edge and t1 = 1,
    // so (0, 50) to (50, 50).
    double t0 = 0;
    double t1 = 1;
    const double dx = line.dx();
    const double dy = line.dy();
    const std::array<std::pair<double, double>, 4> edges = {{
        {-dx, line.x1() - rect.left()},
        {dx, rect.right() - line.x1()},
        {-dy, line.y1() - rect.top()},
        {dy, rect.bottom() - line.y1()},
    }};
    // For each edge, p is the segment's motion toward outside and q is the start's distance
    // inside. p < 0 enters, which raises t0, and p > 0 leaves, which lowers t1. Once t0 passes t1,
    // nothing is left.
    for (const auto& [p, q] : edges) {
        // When a segment runs parallel to an edge, it misses if it starts outside that edge and is
        // unlimited by it otherwise.
        if (p == 0) {
            if (q < 0) return std::nullopt;
            continue;
        }
        const double t = q / p;
        if (p < 0) {
            if (t > t1) return std::nullopt;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return std::nullopt;
            t1 = std::min(t1, t);
        }
    }
    return QLineF(line.pointAt(t0), line.pointAt(t1));
}

// The thresholds are world widths in pixels, so dots grow a step as the map is zoomed in.
double DotRadiusPx(double scale) {
    if (scale < 2000) return 2.6;
    if (scale < 20000) return 3.5;
    return 4.0;
}

QString DegreeText(double degrees, double step, char positive, char negative) {
    int decimals = 0;
    while (decimals < 3 && std::abs(step * std::pow(10, decimals) -
                                    std::round(step * std::pow(10, decimals))) > 1e-9) {
        ++decimals;
    }
    if (std::abs(degrees) < 1e-9) return QString::number(0) + QChar(0x00B0);
    return QString::number(std::abs(degrees), 'f', decimals) + QChar(0x00B0) +
           QChar(degrees > 0 ? positive : negative);
}

// A longitude brought into -180..180.
double Reduced(double longitude_deg) {
    // Shifts by whole turns into [-180, 180): 190 gives -170, and 180 gives -180.
    return longitude_deg - 360.0 * std::floor((longitude_deg + 180.0) / 360.0);
}

}  // namespace

// Both detail levels are loaded here, once. If a file is missing, its level stays empty.
MapCanvas::MapCanvas(QWidget* parent)
    : QWidget(parent),
      coarse_(LoadLevel("countries-110m.json")),
      fine_(LoadLevel("countries-50m.json")) {
    setObjectName("MapCanvas");
    // Tracking is on so that moves without a button still reach UpdateHover.
    setMouseTracking(true);
    // paintEvent covers every pixel, with the sea fill when the base is stale, so Qt need not
    // clear first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(240, 160);
    // Each wheel notch restarts the timer. Only a pause of kWheelSettleMs renders the layers at
    // the new view, so a fast zoom paints scaled images in between.
    settle_timer_.setSingleShot(true);
    settle_timer_.setInterval(kWheelSettleMs);
    connect(&settle_timer_, &QTimer::timeout, this, [this] {
        RenderLayers();
        update();
    });
}

QRgb MapCanvas::LandColour() {
    return kLandColour.rgb();
}

QRgb MapCanvas::SeaColour() {
    return kSeaColour.rgb();
}

MapCanvas::MapLevel MapCanvas::LoadLevel(const QString& name) {
    MapLevel level;
    const std::optional<Topology> topology = ReadMapTopology(name);
    if (!topology) return level;  // the sea alone still carries the dots
    // The latitude is clamped to the Mercator limit before WorldPosition's result is dereferenced.
    // Polar rings then sit at that limit rather than at the pole.
    const auto plane_point = [](double longitude_deg, double latitude_deg) {
        const double latitude = std::clamp(latitude_deg, -kMercatorLimitDeg, kMercatorLimitDeg);
        const WorldPoint point = *WorldPosition(longitude_deg, latitude);
        return QPointF(point.x, point.y);
    };
    // Each land object becomes one path with every ring a closed subpath. Odd-even fill leaves a
    // hole wherever rings nest.
    for (const std::vector<GeoLine>& rings : ObjectPolygons(*topology, "land")) {
        Shape shape;
        shape.path.setFillRule(Qt::OddEvenFill);
        for (const GeoLine& ring : rings) {
            QPolygonF polygon;
            for (const GeoPoint& point : UnwrappedRing(ring, kMercatorLimitDeg)) {
                polygon.append(plane_point(point.longitude_deg, point.latitude_deg));
            }
            shape.path.addPolygon(polygon);
            shape.path.closeSubpath();
        }
        // Each shape's box is cached here so RenderBase can skip shapes out of sight without
        // walking the path.
        shape.bounds = shape.path.boundingRect();
        level.land.push_back(std::move(shape));
    }
    for (const GeoLine* arc : SharedArcs(*topology, "countries")) {
        Shape shape;
        shape.path.moveTo(plane_point(arc->front().longitude_deg, arc->front().latitude_deg));
        for (std::size_t k = 1; k < arc->size(); ++k) {
            const GeoPoint& point = (*arc)[k];
            const QPointF plane = plane_point(point.longitude_deg, point.latitude_deg);
            // A border running over the antimeridian is lifted across the jump.
            if (std::abs(point.longitude_deg - (*arc)[k - 1].longitude_deg) > 180.0) {
                shape.path.moveTo(plane);
            } else {
                shape.path.lineTo(plane);
            }
        }
        shape.bounds = shape.path.boundingRect();
        level.borders.push_back(std::move(shape));
    }
    return level;
}

// Each track is a list of indices into dots, in drawing order. Indices held from the old dots
// (hover, highlight, outside, selection) are reset or rebuilt here.
void MapCanvas::SetDots(std::vector<MapDot> dots, std::vector<std::vector<std::uint32_t>> tracks) {
    dots_ = std::move(dots);
    tracks_ = std::move(tracks);
    dot_of_report_.clear();
    // dot_of_report_ maps a report number to its dot index, with -1 where no dot exists. It grows
    // to the largest report plus one, and a repeated report keeps the last dot.
    for (std::size_t i = 0; i < dots_.size(); ++i) {
        const std::uint32_t report = dots_[i].report;
        if (report >= dot_of_report_.size()) dot_of_report_.resize(report + 1, -1);
        dot_of_report_[report] = static_cast<std::int64_t>(i);
    }
    ++dots_generation_;
    hovered_dot_.reset();
    highlighted_dot_.reset();
    // The stored outside reports and the selection are re-mapped onto the new dot indices.
    SetOutsideReports(std::vector<std::uint32_t>(outside_reports_));
    SetSelectedAddress(selected_address_);  // its dots and tracks are new too
    update();
}

void MapCanvas::SetSatelliteTrack(std::vector<std::vector<WorldPoint>> pieces) {
    satellite_track_ = std::move(pieces);
    // The satellite track is drawn into the dots layer, so that layer's generation must change.
    // The footprint, drawn live, needs only a repaint.
    ++dots_generation_;
    update();
}

void MapCanvas::SetFootprint(std::vector<WorldPoint> ring) {
    footprint_ = std::move(ring);
    update();
}

// Reports with no dot are dropped, so outside_dots_ may be shorter than the list kept.
void MapCanvas::SetOutsideReports(const std::vector<std::uint32_t>& reports) {
    outside_reports_ = reports;
    outside_dots_.clear();
    for (const std::uint32_t report : outside_reports_) {
        if (report < dot_of_report_.size() && dot_of_report_[report] >= 0) {
            outside_dots_.push_back(static_cast<std::uint32_t>(dot_of_report_[report]));
        }
    }
    ++dots_generation_;
    update();
}

// Calls f with the projected polyline once for each east or west copy of the world that overlaps
// the widget. Fewer than two points, or a line wholly above or below the widget, gives no calls.
template <class F>
void MapCanvas::ForEachPolylineCopy(const std::vector<WorldPoint>& points, F&& f) const {
    if (points.size() < 2) return;
    QPolygonF line;
    line.reserve(static_cast<qsizetype>(points.size()));
    // Unwrapped, so a ring running past 180 stays in one piece.
    for (const WorldPoint& point : points) {
        line.append({(point.x - centre_.x) * scale_ + width() / 2.0,
                     (point.y - centre_.y) * scale_ + height() / 2.0});
    }
    // The 2 px margin lets stroke width at the box's edge still count as visible.
    const QRectF bounds = line.boundingRect().adjusted(-2, -2, 2, 2);
    if (bounds.bottom() < 0 || bounds.top() > height()) return;
    // The world repeats every `scale_` pixels east and west.
    const double first = std::floor(-bounds.right() / scale_);
    const double last = std::ceil((width() - bounds.left()) / scale_);
    for (double n = first; n <= last; ++n) {
        if (bounds.translated(n * scale_, 0).intersects(QRectF(rect()))) {
            f(line.translated(n * scale_, 0));
        }
    }
}

void MapCanvas::DrawSatelliteTrack(QPainter& painter) const {
    if (satellite_track_.empty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // A casing under a bright line reads over land, sea and the dots' colours alike.
    const QPen casing(QColor(255, 255, 255, 200), 4.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Solid: a dashed pen costs the stroker ten times as much over a day's track.
    const QPen line(QColor(200, 0, 160), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // All pieces get the casing before any gets the line, so one piece's casing never covers
    // another's line where they cross.
    for (const QPen& pen : {casing, line}) {
        painter.setPen(pen);
        for (const auto& piece : satellite_track_) {
            ForEachPolylineCopy(piece, [&](const QPolygonF& copy) { painter.drawPolyline(copy); });
        }
    }
    painter.restore();
}

void MapCanvas::DrawFootprint(QPainter& painter) const {
    if (footprint_.empty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 0, 160, 40));
    ForEachPolylineCopy(footprint_, [&](const QPolygonF& copy) { painter.drawPolygon(copy); });
    // The edge alone: a ring round a pole closes along the plane's top or bottom, where the
    // copies' closing sides would meet as a line across the fill.
    painter.setPen(QPen(QColor(200, 0, 160), 1.8));
    painter.setBrush(Qt::NoBrush);
    // A point counts as off the edge unless it lies on the plane's top (y 0) or bottom (y 1),
    // within 1e-6.
    const auto on_edge = [](const WorldPoint& point) {
        return point.y > 1e-6 && point.y < 1 - 1e-6;
    };
    std::vector<WorldPoint> run;
    // Runs of points off the edge are drawn as separate polylines. A point on the edge, or the
    // pass one step past the end, ends a run, and a run with fewer than two points draws nothing.
    for (std::size_t k = 0; k <= footprint_.size(); ++k) {
        if (k < footprint_.size() && on_edge(footprint_[k])) {
            run.push_back(footprint_[k]);
            continue;
        }
        ForEachPolylineCopy(run, [&](const QPolygonF& copy) { painter.drawPolyline(copy); });
        run.clear();
    }
    painter.restore();
}

// A track belongs to the aircraft when its first dot carries the address. The tracks are copied so
// DrawOverlay can draw them without searching.
void MapCanvas::SetSelectedAddress(std::optional<std::int32_t> address) {
    selected_address_ = address;
    selected_dots_.clear();
    selected_tracks_.clear();
    if (address) {
        for (std::size_t i = 0; i < dots_.size(); ++i) {
            if (dots_[i].address == *address)
                selected_dots_.push_back(static_cast<std::uint32_t>(i));
        }
        for (const auto& track : tracks_) {
            if (!track.empty() && dots_[track.front()].address == *address) {
                selected_tracks_.push_back(track);
            }
        }
    }
    update();
}

std::optional<std::uint32_t> MapCanvas::HighlightedReport() const {
    if (!highlighted_dot_) return std::nullopt;
    return dots_[*highlighted_dot_].report;
}

// Returns false, with the highlight cleared, for no report or for a report with no dot. A dot
// within 20 px of an edge or outside it is panned to the middle, and the layers are rendered at
// once to match.
bool MapCanvas::SetHighlightedReport(std::optional<std::uint32_t> report) {
    highlighted_dot_.reset();
    if (report && *report < dot_of_report_.size() && dot_of_report_[*report] >= 0) {
        highlighted_dot_ = static_cast<std::uint32_t>(dot_of_report_[*report]);
        const QPointF pixel = ScreenOf(dots_[*highlighted_dot_].world);
        const QRectF inner = QRectF(rect()).adjusted(20, 20, -20, -20);
        if (!inner.contains(pixel)) {
            PanBy(QPointF(width() / 2.0, height() / 2.0) - pixel);
            RenderLayers();
        }
    }
    update();
    return highlighted_dot_.has_value();
}

// The world is never narrower than the widget or 256 px, so at least one whole copy spans the
// width.
double MapCanvas::MinimumScale() const {
    return std::max(256, width());
}

// Wraps centre_.x into [0, 1) and keeps the view inside the plane's height. With height 600 and
// scale 800, half_height is 0.375 and centre_.y stays within 0.375..0.625. When the whole height
// fits, the plane is centred.
void MapCanvas::ClampView() {
    scale_ = std::clamp(scale_, MinimumScale(), kMaximumScale);
    centre_.x -= std::floor(centre_.x);
    const double half_height = height() / 2.0 / scale_;
    centre_.y = half_height >= 0.5 ? 0.5 : std::clamp(centre_.y, half_height, 1.0 - half_height);
}

void MapCanvas::ResetView() {
    scale_ = MinimumScale();
    centre_ = {0.5, 0.5};
    // Clearing the flag first stops ZoomAt and PanBy from resetting again on their next call.
    view_reset_pending_ = false;
    ClampView();
    update();
}

// Keeps the plane point under pixel fixed while scaling. In an 800 px view with the pixel at x 600
// and scale going from 1000 to 1414, the centre moves from anchor - 0.2 to anchor - 0.141.
// ClampView may then shift it.
void MapCanvas::ZoomAt(QPointF pixel, double factor) {
    if (view_reset_pending_) ResetView();
    const WorldPoint anchor = WorldOf(pixel);
    scale_ = std::clamp(scale_ * factor, MinimumScale(), kMaximumScale);
    centre_.x = anchor.x - (pixel.x() - width() / 2.0) / scale_;
    centre_.y = anchor.y - (pixel.y() - height() / 2.0) / scale_;
    ClampView();
    update();
}

void MapCanvas::PanBy(QPointF pixels) {
    if (view_reset_pending_) ResetView();
    // Subtracted so the map follows a drag: moving the pointer right moves the centre west.
    centre_.x -= pixels.x() / scale_;
    centre_.y -= pixels.y() / scale_;
    ClampView();
    update();
}

QPointF MapCanvas::ScreenOf(WorldPoint world) const {
    // The copy of the world nearest the middle.
    double dx = world.x - centre_.x;
    // Rounding brings dx into [-0.5, 0.5]. A point at x 0.95 with the centre at 0.05 gives 0.9,
    // then -0.1, so it lands left of the middle and not off to the right.
    dx -= std::round(dx);
    return {dx * scale_ + width() / 2.0, (world.y - centre_.y) * scale_ + height() / 2.0};
}

// No wrapping here: x may fall outside 0..1 when a copy is in view. PlaceAt reduces the longitude
// afterward.
WorldPoint MapCanvas::WorldOf(QPointF pixel) const {
    return {centre_.x + (pixel.x() - width() / 2.0) / scale_,
            centre_.y + (pixel.y() - height() / 2.0) / scale_};
}

std::optional<QPointF> MapCanvas::PixelOf(double longitude_deg, double latitude_deg) const {
    const std::optional<WorldPoint> world = WorldPosition(longitude_deg, latitude_deg);
    if (!world) return std::nullopt;
    return ScreenOf(*world);
}

GeoPoint MapCanvas::PlaceAt(QPointF pixel) const {
    const GeoPoint place = GeoPosition(WorldOf(pixel));
    return {Reduced(place.longitude_deg), place.latitude_deg};
}

// Scans every dot with the same shortest-way x difference as ScreenOf. It returns the report of
// the nearest dot within kPointerReachPx, or nothing.
std::optional<std::uint32_t> MapCanvas::ReportAt(QPointF pixel) const {
    std::optional<std::uint32_t> nearest;
    double nearest_distance = kPointerReachPx * kPointerReachPx;
    const WorldPoint pointer = WorldOf(pixel);
    for (std::size_t i = 0; i < dots_.size(); ++i) {
        double dx = dots_[i].world.x - pointer.x;
        dx -= std::round(dx);
        const double x = dx * scale_;
        const double y = (dots_[i].world.y - pointer.y) * scale_;
        const double distance = x * x + y * y;
        // Later dots lie on top, so they win a tie.
        if (distance <= nearest_distance) {
            nearest_distance = distance;
            nearest = static_cast<std::uint32_t>(i);
        }
    }
    if (!nearest) return std::nullopt;
    return dots_[*nearest].report;
}

double MapCanvas::GraticuleStepDeg() const {
    // The degrees that kGraticuleSpacingPx covers. At scale 1000 that is 21.6°, so the step is 30;
    // at scale 10000 it is 2.16°, so the step is 5. Wider needs than 30° still get 30.
    const double wanted_deg = kGraticuleSpacingPx * 360.0 / scale_;
    double step = kGraticuleStepsDeg.front();
    for (const double candidate : kGraticuleStepsDeg) {
        if (candidate >= wanted_deg) step = candidate;
    }
    return step;
}

// Both layers must match the view and the dots layer the generation, with no gesture under way.
bool MapCanvas::LayersCurrent() const {
    const View view = CurrentView();
    return base_.valid && dots_layer_.valid && base_.view == view && dots_layer_.view == view &&
           dots_layer_.generation == dots_generation_ && !GestureGoing();
}

void MapCanvas::RenderLayers() {
    // The timer is stopped because the layers it would render are about to be fresh.
    settle_timer_.stop();
    if (view_reset_pending_) ResetView();
    RenderBase();
    RenderDots();
}

void MapCanvas::RenderBase() {
    const View view = CurrentView();
    const double ratio = view.pixel_ratio;
    // Opaque RGB32 suffices: every pixel gets the off-map colour, then the sea band between the
    // plane's top and bottom.
    QImage image(size() * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(kOffMapColour);
    QPainter painter(&image);

    const double top = ScreenOf({0, 0}).y();
    const double bottom = ScreenOf({0, 1}).y();
    painter.fillRect(QRectF(0, top, width(), bottom - top), kSeaColour);

    // The fine level is used only when it loaded and the world is at least kFineScale pixels wide.
    const MapLevel& level = scale_ >= kFineScale && !fine_.land.empty() ? fine_ : coarse_;
    const WorldPoint top_left = WorldOf({0, 0});
    const WorldPoint bottom_right = WorldOf(QPointF(width(), height()));
    // One copy of margin each side covers shapes whose box begins in the neighbouring copy.
    const double first_copy = std::floor(top_left.x) - 1;
    const double last_copy = std::floor(bottom_right.x) + 1;
    painter.setRenderHint(QPainter::Antialiasing);
    QPen border(kBorderColour, 0.8);
    // Cosmetic, so the 0.8 px width ignores the transform; in plane units 0.8 would be wider than
    // the world.
    border.setCosmetic(true);
    for (double copy = first_copy; copy <= last_copy; ++copy) {
        // The part of the plane in sight, in this copy's own units.
        const QRectF seen(top_left.x - copy, top_left.y, bottom_right.x - top_left.x,
                          bottom_right.y - top_left.y);
        // Maps plane units of this copy straight to widget pixels: x * scale_ + (copy - centre_.x)
        // * scale_ + width / 2, and likewise for y.
        painter.setTransform(QTransform(scale_, 0, 0, scale_,
                                        (copy - centre_.x) * scale_ + width() / 2.0,
                                        -centre_.y * scale_ + height() / 2.0));
        for (const Shape& shape : level.land) {
            if (shape.bounds.intersects(seen)) painter.fillPath(shape.path, kLandColour);
        }
        painter.setPen(border);
        painter.setBrush(Qt::NoBrush);
        for (const Shape& shape : level.borders) {
            // A border along a meridian has no width: test its box with an edge.
            if (shape.bounds.adjusted(-1e-9, -1e-9, 1e-9, 1e-9).intersects(seen)) {
                painter.drawPath(shape.path);
            }
        }
    }
    painter.resetTransform();
    DrawGraticule(painter, false);
    painter.end();
    // The base has no dots to track, so its generation stays 0.
    base_ = {std::move(image), view, 0, true};
}

void MapCanvas::DrawGraticule(QPainter& painter, bool labels_only) const {
    const double step = GraticuleStepDeg();
    // Lines are drawn unsmoothed at a rounded position plus 0.5, so each falls on one whole pixel
    // column or row.
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen line(kGraticuleColour, 1);
    line.setCosmetic(true);
    painter.setPen(line);
    // Lines stop at the plane's top and bottom, or at the widget's edges when the plane runs past
    // them.
    const double top = std::max(0.0, ScreenOf({0, 0}).y());
    const double bottom = std::min<double>(height(), ScreenOf({0, 1}).y());

    QFont font = painter.font();
    font.setPointSizeF(7.5);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    struct Label {
        QPointF at;
        QString text;
    };
    std::vector<Label> labels;

    // These longitudes come from unwrapped plane x, so they may pass ±180. Reduced brings the
    // label text back into range.
    const double west_deg = WorldOf({0, 0}).x * 360.0 - 180.0;
    const double east_deg = WorldOf(QPointF(width(), 0)).x * 360.0 - 180.0;
    for (double m = std::ceil(west_deg / step); m * step <= east_deg; ++m) {
        const double longitude = m * step;
        const double x =
            std::round((longitude + 180.0) / 360.0 * scale_ - centre_.x * scale_ + width() / 2.0) +
            0.5;
        if (!labels_only) painter.drawLine(QPointF(x, top), QPointF(x, bottom));
        labels.push_back({QPointF(x + 3, top + metrics.ascent() + 2),
                          DegreeText(Reduced(longitude), step, 'E', 'W')});
    }
    // Latitude lines are kept within ±85°.
    const double north_deg = std::min(GeoPosition(WorldOf({0, 0})).latitude_deg, 85.0);
    const double south_deg =
        std::max(GeoPosition(WorldOf(QPointF(0, height()))).latitude_deg, -85.0);
    for (double m = std::ceil(south_deg / step); m * step <= north_deg; ++m) {
        const double latitude = m * step;
        // y does not depend on longitude, so longitude 0 serves to place each latitude line.
        const std::optional<WorldPoint> world = WorldPosition(0, latitude);
        if (!world) continue;
        const double y = std::round(ScreenOf(*world).y()) + 0.5;
        if (!labels_only) painter.drawLine(QPointF(0, y), QPointF(width(), y));
        labels.push_back({QPointF(3, y - 3), DegreeText(latitude, step, 'N', 'S')});
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The base render draws only the lines; the labels are drawn at paint time, above the dots
    // layer.
    if (!labels_only) return;
    // Over the dots, on a light ground so they stay readable in a crowd.
    for (const Label& label : labels) {
        const QRectF box = metrics.boundingRect(label.text).translated(label.at);
        painter.fillRect(box.adjusted(-2, 0, 2, 0), kLabelGround);
    }
    painter.setPen(kLabelColour);
    for (const Label& label : labels) painter.drawText(label.at, label.text);
}

void MapCanvas::DrawTracks(QPainter& painter) const {
    // Segments of one colour go to the painter together, one pen each.
    std::unordered_map<QRgb, std::vector<QLineF>> by_colour;
    const QRectF clip = QRectF(rect()).adjusted(-10, -10, 10, 10);
    const auto add_segment = [&](const MapDot& from, const MapDot& to) {
        // The short way round: across the antimeridian rather than round the world.
        double to_x = to.world.x;
        // Shifts the end by whole worlds so it is within half a world of the start. From 0.98 to
        // 0.02, to_x becomes 1.02 and span is 0.04 * scale_.
        to_x -= std::round(to_x - from.world.x);
        const double from_y = (from.world.y - centre_.y) * scale_ + height() / 2.0;
        const double to_y = (to.world.y - centre_.y) * scale_ + height() / 2.0;
        const double span = (to_x - from.world.x) * scale_;
        ForEachCopy(from.world.x, std::abs(span) + 10, [&](double from_x) {
            // Clipping to the widget plus 10 px keeps far ends from deep zooms small.
            if (auto line = Clipped(QLineF(from_x, from_y, from_x + span, to_y), clip)) {
                by_colour[from.colour].push_back(*line);
            }
        });
    };
    for (const auto& track : tracks_) {
        // Reports closer than a pixel to the last point drawn add nothing that shows: the
        // whole world's zoom puts minutes of flight into one pixel.
        std::size_t from = 0;
        for (std::size_t k = 1; k < track.size(); ++k) {
            const WorldPoint a = dots_[track[from]].world;
            const WorldPoint b = dots_[track[k]].world;
            double dx = b.x - a.x;
            dx -= std::round(dx);
            const double length_px = std::hypot(dx, b.y - a.y) * scale_;
            if (length_px < 1.0 && k + 1 < track.size()) continue;
            add_segment(dots_[track[from]], dots_[track[k]]);
            from = k;
        }
    }
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& [colour, lines] : by_colour) {
        // Flat caps keep the joined segments from doubling up at shared ends.
        painter.setPen(QPen(QColor::fromRgb(colour), kTrackWidthPx, Qt::SolidLine, Qt::FlatCap));
        painter.drawLines(lines.data(), static_cast<int>(lines.size()));
    }
}

void MapCanvas::StampDots(QPainter& painter) const {
    const double ratio = painter.device()->devicePixelRatioF();
    const double radius = DotRadiusPx(scale_);
    // At radius 3.5 the reach is 5, so a sprite is 11 px across, or 22 device pixels at ratio 2.
    const double reach = std::ceil(radius + 1);
    // The dot's middle is the middle of the pixel its place falls in, as a marker's is.
    const int side_px = static_cast<int>(std::ceil((2 * reach + 1) * ratio));
    // One picture of a dot per colour, painted once and then copied to every dot's place.
    std::unordered_map<QRgb, QImage> sprites;
    for (const MapDot& dot : dots_) {
        const double y = (dot.world.y - centre_.y) * scale_ + height() / 2.0;
        // Rows out of sight are skipped before a sprite is made, so colours never seen cost
        // nothing.
        if (y < -reach || y > height() + reach) continue;
        auto [found, added] = sprites.try_emplace(dot.colour);
        QImage& sprite = found->second;
        if (added) {
            sprite = QImage(side_px, side_px, QImage::Format_ARGB32_Premultiplied);
            sprite.setDevicePixelRatio(ratio);
            sprite.fill(Qt::transparent);
            QPainter stamp(&sprite);
            stamp.setRenderHint(QPainter::Antialiasing);
            stamp.setPen(QPen(QColor::fromRgb(Darker(dot.colour)), 1.4));
            stamp.setBrush(QColor::fromRgb(dot.colour));
            // The centre at reach + 0.5 lands on floor(x) + 0.5 once the sprite is placed at
            // floor(x) - reach. Shrinking by 0.7 keeps the 1.4 px outline inside radius.
            stamp.drawEllipse(QPointF(reach + 0.5, reach + 0.5), radius - 0.7, radius - 0.7);
        }
        ForEachCopy(dot.world.x, reach, [&](double x) {
            painter.drawImage(QPointF(std::floor(x) - reach, std::floor(y) - reach), sprite);
        });
    }
}

void MapCanvas::RenderDots() {
    const View view = CurrentView();
    QImage image(size() * view.pixel_ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(view.pixel_ratio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        // The order sets the stacking: satellite track, then tracks, then dots, with the outside
        // squares on top.
        DrawSatelliteTrack(painter);
        DrawTracks(painter);
        StampDots(painter);
        // Reports the satellite cannot have heard: a square outline round the dot, one
        // picture stamped at each, as the dots are.
        if (!outside_dots_.empty()) {
            const double ratio = view.pixel_ratio;
            const double half = DotRadiusPx(scale_) + 3;
            // 1.5 px beyond the square's half side holds the 2 px pen's outer half and
            // antialiasing.
            const double reach = std::ceil(half + 1.5);
            const int side_px = static_cast<int>(std::ceil((2 * reach + 1) * ratio));
            QImage sprite(side_px, side_px, QImage::Format_ARGB32_Premultiplied);
            sprite.setDevicePixelRatio(ratio);
            sprite.fill(Qt::transparent);
            {
                QPainter stamp(&sprite);
                stamp.setPen(QPen(QColor(220, 0, 0), 2.0));
                // Puts the square's centre at reach + 0.5, matching how the dots are placed.
                const double corner = reach + 0.5 - half;
                stamp.drawRect(QRectF(corner, corner, 2 * half, 2 * half));
            }
            for (const std::uint32_t index : outside_dots_) {
                const double y = ScreenOf(dots_[index].world).y();
                if (y < -reach || y > height() + reach) continue;
                ForEachCopy(dots_[index].world.x, reach, [&](double x) {
                    painter.drawImage(QPointF(std::floor(x) - reach, std::floor(y) - reach),
                                      sprite);
                });
            }
        }
    }
    // The generation is recorded so a later data change marks this image stale.
    dots_layer_ = {std::move(image), view, dots_generation_, true};
}

// Used while a gesture goes on or before a render: the image is scaled and moved to where its
// view's content now lies.
void MapCanvas::DrawLayer(QPainter& painter, const Layer& layer) const {
    if (!layer.valid) return;
    if (layer.view == CurrentView()) {
        painter.drawImage(QPointF(0, 0), layer.image);
        return;
    }
    // The layer's pixel (lx, ly) shows the plane's point centre + (l - half size) / scale; put
    // that point where the present view has it.
    const double ratio = scale_ / layer.view.scale;
    double shift_x = layer.view.centre.x - centre_.x;
    // Taken the short way round, as ScreenOf does, so a centre that wrapped past 0 or 1 does not
    // jump a whole world.
    shift_x -= std::round(shift_x);
    const double layer_half_width = layer.view.size.width() / 2.0;
    const double layer_half_height = layer.view.size.height() / 2.0;
    const double left = -layer_half_width * ratio + shift_x * scale_ + width() / 2.0;
    const double top =
        -layer_half_height * ratio + (layer.view.centre.y - centre_.y) * scale_ + height() / 2.0;
    const QRectF target(left, top, layer.view.size.width() * ratio,
                        layer.view.size.height() * ratio);
    painter.drawImage(target, layer.image);
    // The world repeats: the copies beside it fill what panning uncovered.
    for (const double side : {-scale_, scale_}) {
        const QRectF copy = target.translated(side, 0);
        if (copy.intersects(QRectF(rect()))) painter.drawImage(copy, layer.image);
    }
}

void MapCanvas::DrawOverlay(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    // The selected aircraft: its track in its own colours over a dark casing, which sets it
    // apart from the rest, and its dots enlarged.
    const QRectF clip = QRectF(rect()).adjusted(-10, -10, 10, 10);
    // Selected tracks are not thinned as in DrawTracks; every report pair is joined.
    std::vector<std::pair<QRgb, QLineF>> segments;
    for (const auto& track : selected_tracks_) {
        for (std::size_t k = 1; k < track.size(); ++k) {
            const MapDot& from = dots_[track[k - 1]];
            const MapDot& to = dots_[track[k]];
            double to_x = to.world.x;
            to_x -= std::round(to_x - from.world.x);  // the short way round
            const QPointF start = ScreenOf(from.world);
            const QPointF end = start + QPointF((to_x - from.world.x) * scale_,
                                                (to.world.y - from.world.y) * scale_);
            if (auto line = Clipped(QLineF(start, end), clip))
                segments.emplace_back(from.colour, *line);
        }
    }
    // The whole casing goes down before any coloured line, so a later casing never covers an
    // earlier line.
    painter.setPen(QPen(kCasingColour, 5.0, Qt::SolidLine, Qt::RoundCap));
    for (const auto& segment : segments) painter.drawLine(segment.second);
    for (const auto& [colour, line] : segments) {
        painter.setPen(QPen(QColor::fromRgb(colour), 2.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(line);
    }
    painter.setPen(QPen(Qt::white, 1.5));
    for (const std::uint32_t dot : selected_dots_) {
        const QPointF at = ScreenOf(dots_[dot].world);
        if (!clip.contains(at)) continue;
        painter.setBrush(QColor::fromRgb(dots_[dot].colour));
        painter.drawEllipse(at, 4.5, 4.5);
    }

    // A white 3 px ring under a 1.5 px coloured ring keeps the ring readable on any ground. The
    // highlight is drawn after the hover, so it sits on top.
    const auto draw_ring = [&](std::uint32_t dot, double radius, const QColor& inner) {
        const QPointF at = ScreenOf(dots_[dot].world);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::white, 3.0));
        painter.drawEllipse(at, radius, radius);
        painter.setPen(QPen(inner, 1.5));
        painter.drawEllipse(at, radius, radius);
    };
    if (hovered_dot_) draw_ring(*hovered_dot_, 7, kCasingColour);
    if (highlighted_dot_) draw_ring(*highlighted_dot_, 10, kHighlightColour);
}

void MapCanvas::paintEvent(QPaintEvent* /*event*/) {
    // ResetView is deferred to here so the view uses the widget's real size.
    if (view_reset_pending_) ResetView();
    // During a gesture, stale layers are not rebuilt. DrawLayer scales the old ones until the
    // gesture ends and RenderLayers runs.
    if (!GestureGoing()) {
        const View view = CurrentView();
        if (!base_.valid || !(base_.view == view)) RenderBase();
        if (!dots_layer_.valid || !(dots_layer_.view == view) ||
            dots_layer_.generation != dots_generation_) {
            RenderDots();
        }
    }
    QPainter painter(this);
    // A scaled or missing base would leave gaps, and WA_OpaquePaintEvent means nothing else clears
    // them.
    if (!(base_.valid && base_.view == CurrentView())) painter.fillRect(rect(), kSeaColour);
    DrawLayer(painter, base_);
    DrawFootprint(painter);  // it moves with the time slider: one polygon, drawn live
    DrawLayer(painter, dots_layer_);
    DrawGraticule(painter, true);
    DrawOverlay(painter);
}

void MapCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (view_reset_pending_) return;  // the first size: the paint resets the view
    // MinimumScale and the height limits depend on the size, so the view is clamped again.
    ClampView();
}

void MapCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    dragging_ = false;
    press_pixel_ = event->position();
    last_pixel_ = event->position();
}

void MapCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pixel = event->position();
    if (pressed_ && (event->buttons() & Qt::LeftButton)) {
        // A manhattan move of kDragThresholdPx turns a press into a drag. Below it the release
        // counts as a click, and no panning happens.
        if (!dragging_ && (pixel - press_pixel_).manhattanLength() >= kDragThresholdPx) {
            dragging_ = true;
        }
        if (dragging_) {
            PanBy(pixel - last_pixel_);
            last_pixel_ = pixel;
        }
        return;
    }
    // Hover is tracked only while no left-button press is held.
    UpdateHover(pixel, event->globalPosition().toPoint());
}

void MapCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    if (dragging_) {
        dragging_ = false;
        // A drag painted scaled layers; they are rendered now at the final view.
        RenderLayers();
        update();
        return;
    }
    const std::optional<std::uint32_t> report = ReportAt(event->position());
    // -1 tells listeners that the click hit no dot.
    emit ReportClicked(report ? static_cast<qint64>(*report) : -1);
}

void MapCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    ResetView();
    RenderLayers();
    update();
}

void MapCanvas::wheelEvent(QWheelEvent* event) {
    // Standard wheels give 120 per notch; touchpads give fractions. One notch zooms by 1.414, and
    // two notches back give 0.5.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) return;
    ZoomAt(event->position(), std::pow(kNotchFactor, notches));
    settle_timer_.start();
    event->accept();
}

void MapCanvas::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (hovered_dot_) {
        hovered_dot_.reset();
        update();
        // -1 with a default position clears the hover.
        emit ReportHovered(-1, {});
    }
}

void MapCanvas::UpdateHover(QPointF pixel, QPoint global_position) {
    const std::optional<std::uint32_t> report = ReportAt(pixel);
    std::optional<std::uint32_t> dot;
    if (report) dot = static_cast<std::uint32_t>(dot_of_report_[*report]);
    // Signals only when the hovered dot changes, not on every move over the same dot.
    if (dot == hovered_dot_) return;
    hovered_dot_ = dot;
    update();
    emit ReportHovered(report ? static_cast<qint64>(*report) : -1, global_position);
}

}  // namespace kestrin
