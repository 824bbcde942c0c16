#pragma once

#include <QRect>

// The window's layout is measured in twips (1440 to the inch); on a 96 dots-per-inch screen
// that is 15 twips to the pixel, and every place and size of the layout is a multiple of 15.
namespace kestrin {

inline constexpr int kTwipsPerPixel = 15;

constexpr int TwipsToPixels(int twips) {
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}

// A place and size in twips, relative to the control's container.
struct TwipsRect {
    int x;
    int y;
    int width;
    int height;
};

constexpr QRect ToPixels(TwipsRect rect) {
    return QRect(TwipsToPixels(rect.x), TwipsToPixels(rect.y), TwipsToPixels(rect.width),
                 TwipsToPixels(rect.height));
}

}  // namespace kestrin
