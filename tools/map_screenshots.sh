#!/usr/bin/env bash
# Builds the map window's test and takes its screenshots on a virtual X server: the ten
# cities at the whole world's zoom (map-world.png) and over Europe (map-europe.png), and a
# flight's tracks in altitude colours with the aircraft selected (map-track-selected.png).
#   tools/map_screenshots.sh [OUT_DIR]      (default build/screenshots)
# BUILD_DIR overrides build/dev.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/packages.sh"
ensure_packages xvfb xauth
build=${BUILD_DIR:-$root/build/dev}
out=${1:-$root/build/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)

cmake --build "$build" --target ui_map_window_test -j2
KESTRIN_MAP_SCREENSHOTS=$out QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build/tests/ui/map/ui_map_window_test" CitiesAtWorldZoomAndOverEurope TracksFollowTheGapSetting
ls -l "$out"/map-*.png
