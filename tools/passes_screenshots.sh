#!/usr/bin/env bash
# Builds the passes window's test and takes its screenshots on a virtual X server: the window
# with its next and past passes at 1366 x 768 and at 1920 x 1080 (passes-WxH.png).
#   tools/passes_screenshots.sh [OUT_DIR]      (default build/screenshots)
# BUILD_DIR overrides build/test.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/packages.sh"
ensure_packages xvfb xauth
build=${BUILD_DIR:-$root/build/test}
out=${1:-$root/build/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)

cmake --build "$build" --target ui_passes_window_test -j2
KESTRIN_PASSES_SCREENSHOTS=$out QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1920x1080x24" \
    "$build/tests/ui/passes/ui_passes_window_test" CountsTheBeaconsOfPastPasses
ls -l "$out"/passes-*.png
