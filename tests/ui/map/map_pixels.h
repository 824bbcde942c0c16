#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QPointF>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <cstdlib>

// Looking at the map's pixels, shared by the map window's tests.
namespace kestrin::testing_support {

// True when a pixel within `reach` of `at` has nearly the colour: an antialiased line covers
// some pixel across its middle fully.
inline bool HasNear(const QImage& image, QPointF at, QRgb colour, int reach = 1) {
    const QPoint centre(static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            const QPoint p = centre + QPoint(dx, dy);
            if (!image.rect().contains(p)) continue;
            const QRgb pixel = image.pixel(p);
            if (std::abs(qRed(pixel) - qRed(colour)) <= 8 &&
                std::abs(qGreen(pixel) - qGreen(colour)) <= 8 &&
                std::abs(qBlue(pixel) - qBlue(colour)) <= 8) {
                return true;
            }
        }
    }
    return false;
}

// Saves a look at the window when KESTRIN_MAP_SCREENSHOTS names a folder.
inline void KeepScreenshot(QWidget& window, const QString& name) {
    const QString folder = qEnvironmentVariable("KESTRIN_MAP_SCREENSHOTS");
    if (folder.isEmpty()) return;
    QCoreApplication::sendPostedEvents();  // the layouts follow what the test just changed
    QVERIFY(window.grab().save(folder + "/" + name + ".png"));
}

}  // namespace kestrin::testing_support
