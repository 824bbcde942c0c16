#pragma once

#include <QImage>

namespace kestrin {

// The 720 x 466 Mercator world map (land, sea and a 15-degree graticule), drawn from the
// Natural Earth data bundled with the program through the core's map projection.
QImage RenderWorldMap();

// Colours of the rendered map, so callers and tests can tell land from sea.
QRgb WorldMapLandColour();
QRgb WorldMapSeaColour();

}  // namespace kestrin
