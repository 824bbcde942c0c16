#include "ui/main/adsb_map_view.h"

#include <QColor>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <cmath>
#include <optional>

#include "adsb/projection.h"
#include "ui/common/qt_text.h"
#include "ui/main/adsb_world_map.h"

namespace kestrin {

namespace {

constexpr QColor kDotColour(0, 252, 0);
constexpr double kDotPenWidthPx = 3.0;

}  // namespace

AdsbMapView::AdsbMapView(QWidget* parent) : QWidget(parent), image_(RenderWorldMap()) {
    setObjectName("Picture1");
    setFixedSize(kSurfaceWidth, kSurfaceHeight);
}

void AdsbMapView::PlotPosition(double longitude_deg, double latitude_deg) {
    const std::optional<MapPoint> point = kestrin::PlotPosition(longitude_deg, latitude_deg);
    if (!point) return;
    // A dot whose pen cannot reach the picture is not drawn; this also keeps absurd
    // coordinates from overflowing the conversion to whole pixels.
    const double reach_px = kDotPenWidthPx;
    if (!(point->x > -reach_px && point->x < image_.width() + reach_px && point->y > -reach_px &&
          point->y < image_.height() + reach_px)) {
        return;
    }
    const int x = static_cast<int>(std::lround(point->x));
    const int y = static_cast<int>(std::lround(point->y));
    QPainter painter(&image_);
    painter.setPen(QPen(kDotColour, kDotPenWidthPx, Qt::SolidLine, Qt::RoundCap));
    // The centre of pixel (x, y), so the dot sits evenly round that pixel.
    painter.drawPoint(QPointF(x + 0.5, y + 0.5));
    update();
}

void AdsbMapView::PlotReportRow(const std::string& row_cp1252) {
    const ReportPosition position = ReportRowPosition(row_cp1252);
    PlotPosition(position.longitude_deg, position.latitude_deg);
}

void AdsbMapView::PlotTyped(const QString& latitude_text, const QString& longitude_text) {
    const ReportPosition position =
        TypedPosition(ToCp1252(latitude_text), ToCp1252(longitude_text));
    PlotPosition(position.longitude_deg, position.latitude_deg);
}

void AdsbMapView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.drawImage(event->rect().topLeft(), image_, event->rect());
}

}  // namespace kestrin
