#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QPalette>
#include <QWidget>
#include <algorithm>

// Fonts and colours shared by the main window and the about window. The layout was drawn for
// MS Sans Serif, Arial and Courier New; Liberation Sans and Liberation Mono have their metrics.
namespace kestrin {

inline const QColor kWindowGrey{240, 240, 240};
inline const QColor kDimText{128, 128, 128};
inline const QColor kSelectedField{255, 255, 192};
inline const QColor kPlainField{255, 255, 255};

// A window opens within the screen's free area (less `frame_px` for its frame), however large
// it would like to be, centred there.
inline void FitIntoArea(QWidget& window, const QRect& available, int frame_px) {
    const QSize room(available.width() - frame_px, available.height() - frame_px);
    window.resize(window.size().boundedTo(room).expandedTo(window.minimumSizeHint()));
    QPoint place = available.center() - window.rect().center();
    place.setY(std::max(place.y(), available.top()));
    place.setX(std::max(place.x(), available.left()));
    window.move(place);
}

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

// A framed group whose caption sits in its top border line, so that the border runs through
// the middle of the caption and stays clear of the first row below it.
inline void SetFrameCaptionFont(QGroupBox* frame, const QFont& font) {
    frame->setFont(font);
    const int half_caption = QFontMetrics(font).height() / 2;
    frame->setStyleSheet(QStringLiteral("QGroupBox { border: 1px solid rgb(190, 190, 190); "
                                        "border-radius: 2px; margin-top: %1px; }"
                                        "QGroupBox::title { subcontrol-origin: margin; "
                                        "left: 6px; padding: 0px 2px; }")
                             .arg(half_caption));
}

// A tool tip showing `text` exactly: Qt would take a text that looks like markup (a timestamp
// "<b>" from a file) for rich text and render it.
inline QString PlainToolTip(const QString& text) {
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

}  // namespace kestrin
