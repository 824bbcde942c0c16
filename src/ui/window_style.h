#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

// Fonts and colours shared by the main window and the about window. The layout was drawn for
// MS Sans Serif, Arial and Courier New; Liberation Sans and Liberation Mono have their metrics.
namespace kestrin {

inline const QColor kWindowGrey{240, 240, 240};
inline const QColor kDimText{128, 128, 128};
inline const QColor kSelectedField{255, 255, 192};
inline const QColor kPlainField{255, 255, 255};

inline QFont SansFont(qreal points, bool bold = false) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

inline QFont MonoFont(qreal points) {
    QFont font(QStringLiteral("Liberation Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(points);
    return font;
}

inline void SetPaletteColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

}  // namespace kestrin
