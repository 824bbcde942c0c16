#pragma once

#include <QImage>
#include <QString>
#include <optional>

namespace kestrin {

// The window's snapshot as a small PNG: at most 256 colours in a palette, one of which is the
// window's grey, marked transparent so the picture sits on any page background.
//
// The palette holds `transparent` exactly and every other colour of the picture when they are
// at most 255; otherwise 255 colours chosen by median cut, weighted by how often each colour
// occurs. Every pixel takes its nearest palette colour, without dithering: a fixed palette
// conversion would dither the grey into speckles that are no longer transparent. Only pixels
// of exactly `transparent` become transparent; a colour merely near it keeps an opaque entry.
QImage ToIndexedImage(const QImage& picture, QRgb transparent);

// Writes ToIndexedImage(picture, transparent) as a PNG; the reason when it could not be written.
std::optional<QString> SaveIndexedPng(const QImage& picture, QRgb transparent, const QString& path);

}  // namespace kestrin
