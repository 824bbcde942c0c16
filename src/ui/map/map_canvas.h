#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "adsb/projection.h"

class QMouseEvent;
class QPaintEvent;
class QPainter;
class QResizeEvent;
class QWheelEvent;

namespace kestrin {

// One report's dot as the canvas draws it.
struct MapDot {
    WorldPoint world;
    QRgb colour;
    std::int32_t address;
    std::uint32_t report;  // the caller's index, given back on hover and click
};

// The explorable map: Natural Earth land (1:110m zoomed out, 1:50m zoomed in) in true
// Mercator, a graticule whose spacing follows the zoom, tracks and dots. The wheel zooms
// round the pointer, dragging pans (the world repeats east and west), a double click resets.
//
// Land and dots are drawn into two cached layers. While the user drags or turns the wheel the
// layers are only moved and scaled, and drawn anew once the gesture ends; the selected
// aircraft, the highlight and the hovered dot are drawn live over them.
class MapCanvas : public QWidget {
    Q_OBJECT
  public:
    // The full drawing follows this long after the last wheel step.
    static constexpr int kWheelSettleMs = 150;

    explicit MapCanvas(QWidget* parent = nullptr);

    // What to draw: the dots and the tracks, each a list of indices into dots, oldest first.
    void SetDots(std::vector<MapDot> dots, std::vector<std::vector<std::uint32_t>> tracks);
    // The aircraft drawn above the others, its track widened; none for no selection.
    void SetSelectedAddress(std::optional<std::int32_t> address);
    // A ring round a report's dot (by MapDot::report), panned into sight when out of it;
    // false when the report has no dot.
    bool SetHighlightedReport(std::optional<std::uint32_t> report);
    std::optional<std::uint32_t> HighlightedReport() const;
    // The satellite's ground track, in pieces drawn under the dots (none: no track).
    void SetSatelliteTrack(std::vector<std::vector<WorldPoint>> pieces);
    // The footprint's closed ring, drawn over the map as the view moves (empty: none).
    void SetFootprint(std::vector<WorldPoint> ring);
    // Reports (by MapDot::report) outlined as outside the footprint.
    void SetOutsideReports(const std::vector<std::uint32_t>& reports);
    bool ShowsSatelliteTrack() const { return !satellite_track_.empty(); }
    bool ShowsFootprint() const { return !footprint_.empty(); }
    std::size_t OutsideDotCount() const { return outside_dots_.size(); }

    // The view: the world's width in pixels and the plane's point at the middle.
    double Scale() const { return scale_; }
    WorldPoint Centre() const { return centre_; }
    // The whole world across the canvas, centred on the equator.
    void ResetView();
    // Zooms by a factor keeping the place under the pixel where it is.
    void ZoomAt(QPointF pixel, double factor);
    void PanBy(QPointF pixels);
    // Where a place shows (its copy nearest the middle); none where the plane has none.
    std::optional<QPointF> PixelOf(double longitude_deg, double latitude_deg) const;
    // The place under a pixel, the longitude within -180..180.
    GeoPoint PlaceAt(QPointF pixel) const;
    // The report whose dot is nearest to a pixel within the pointer's reach.
    std::optional<std::uint32_t> ReportAt(QPointF pixel) const;
    // The graticule's spacing at the present zoom.
    double GraticuleStepDeg() const;
    // True when the cached layers show the present view and dots (no gesture pending).
    bool LayersCurrent() const;
    // Draws both layers for the present view now, as the end of a gesture does.
    void RenderLayers();

    QSize sizeHint() const override { return {900, 600}; }

    // Colours of the map, so tests can tell land from sea.
    static QRgb LandColour();
    static QRgb SeaColour();

  signals:
    // The pointer came over a report's dot, or left it (report -1).
    void ReportHovered(qint64 report, QPoint global_position);
    // A click without dragging: on a report's dot, or on the bare map (report -1).
    void ReportClicked(qint64 report);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    struct Shape {
        QPainterPath path;  // in plane units
        QRectF bounds;
    };
    struct MapLevel {
        std::vector<Shape> land;
        std::vector<Shape> borders;
    };
    struct View {
        double scale = 0;
        WorldPoint centre{0.5, 0.5};
        QSize size;
        double pixel_ratio = 1;
        bool operator==(const View&) const = default;
    };
    struct Layer {
        QImage image;
        View view;
        std::uint64_t generation = 0;
        bool valid = false;
    };

    static MapLevel LoadLevel(const QString& name);
    double MinimumScale() const;
    void ClampView();
    View CurrentView() const { return {scale_, centre_, size(), devicePixelRatioF()}; }
    QPointF ScreenOf(WorldPoint world) const;
    WorldPoint WorldOf(QPointF pixel) const;
    // Calls f with the screen x of every copy of a plane x that can show within `reach`
    // pixels of the canvas (the world repeats east and west).
    template <class F>
    void ForEachCopy(double world_x, double reach, F&& f) const {
        double x = ScreenOf({world_x, 0}).x();
        while (x - scale_ > -reach) x -= scale_;
        for (; x < width() + reach; x += scale_) {
            if (x > -reach) f(x);
        }
    }
    bool GestureGoing() const { return dragging_ || settle_timer_.isActive(); }

    void RenderBase();
    void RenderDots();
    // The lines go into the land layer, the labels over everything.
    void DrawGraticule(QPainter& painter, bool labels_only) const;
    void DrawTracks(QPainter& painter) const;
    void StampDots(QPainter& painter) const;
    void DrawSatelliteTrack(QPainter& painter) const;
    void DrawFootprint(QPainter& painter) const;
    // Calls f with every copy of a plane polyline, as screen points, that can meet the canvas.
    template <class F>
    void ForEachPolylineCopy(const std::vector<WorldPoint>& points, F&& f) const;
    void DrawLayer(QPainter& painter, const Layer& layer) const;
    void DrawOverlay(QPainter& painter) const;
    void UpdateHover(QPointF pixel, QPoint global_position);

    MapLevel coarse_;
    MapLevel fine_;

    std::vector<MapDot> dots_;
    std::vector<std::vector<std::uint32_t>> tracks_;
    std::vector<std::int64_t> dot_of_report_;  // -1 where a report has no dot
    std::uint64_t dots_generation_ = 1;
    std::optional<std::int32_t> selected_address_;
    std::vector<std::uint32_t> selected_dots_;
    std::vector<std::vector<std::uint32_t>> selected_tracks_;
    std::optional<std::uint32_t> highlighted_dot_;
    std::optional<std::uint32_t> hovered_dot_;
    std::vector<std::vector<WorldPoint>> satellite_track_;
    std::vector<WorldPoint> footprint_;
    std::vector<std::uint32_t> outside_reports_;  // as given, kept over new dots
    std::vector<std::uint32_t> outside_dots_;

    double scale_ = 0;
    WorldPoint centre_{0.5, 0.5};
    bool view_reset_pending_ = true;  // until the canvas first has a size

    Layer base_;
    Layer dots_layer_;

    QTimer settle_timer_;
    bool pressed_ = false;
    bool dragging_ = false;
    QPointF press_pixel_;
    QPointF last_pixel_;
};

}  // namespace kestrin
