#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <string>

class QPaintEvent;

namespace kestrin {

// Picture1, the map surface of the ADS-B tab: a persistent picture that starts as the world
// map and keeps every dot drawn on it until the program ends. The surface is lower than the
// map, so the map's lowest rows (and any dot there) are kept but not seen.
class AdsbMapView : public QWidget {
    Q_OBJECT
  public:
    // 10845 x 5760 twips at 15 twips per pixel.
    static constexpr int kSurfaceWidth = 723;
    static constexpr int kSurfaceHeight = 384;

    explicit AdsbMapView(QWidget* parent = nullptr);

    // One green dot where the map puts this position; nothing when it has no place there.
    void PlotPosition(double longitude_deg, double latitude_deg);
    // The position a report row (Windows-1252) holds, its longitude reduced past 180.
    void PlotReportRow(const std::string& row_cp1252);
    // The test plot: a latitude and a longitude as typed.
    void PlotTyped(const QString& latitude_text, const QString& longitude_text);

    // The persistent picture: the map with every dot so far.
    const QImage& image() const { return image_; }

    QSize sizeHint() const override { return {kSurfaceWidth, kSurfaceHeight}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage image_;
};

}  // namespace kestrin
