#!/usr/bin/env bash
# Takes the README's pictures of the window's three tabs: tools/screenshots.sh [BUILD_DIR]
# Runs the kestrin and make_capture of BUILD_DIR (default build/test, as ./test.sh left it)
# under Xvfb, clicks through the tabs and saves docs/screenshots/*.png. Builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
ensure_packages xvfb xauth xdotool imagemagick

build_dir=$(realpath "${1:-build/test}")
out_dir=$(pwd)/docs/screenshots
for program in src/app/kestrin tools/make_capture; do
    if [ ! -x "$build_dir/$program" ]; then
        echo "No $program in $build_dir: run ./test.sh first, or name a build folder." >&2
        exit 1
    fi
done

# The program keeps its files beside itself when run from a folder of its own: a copy in a
# temporary folder writes none into the build tree, and its archive goes into a data folder
# of its own, never the user's.
# The status line shows the capture's path: a fixed folder keeps the pictures alike.
work=/tmp/kestrin-screenshots
rm -rf "$work"
mkdir "$work"
trap 'rm -rf "$work"' EXIT
cp "$build_dir/src/app/kestrin" "$work/"
"$build_dir/tools/make_capture" "$work/pass.kss" 400 7 >/dev/null
mkdir -p "$out_dir"

# Window coordinates of what is clicked; the window's layout is fixed.
cat >"$work/session.sh" <<'SESSION'
set -euo pipefail
cd "$1"
./kestrin pass.kss &
program=$!
window=$(xdotool search --sync --name "KESTRIN Telemetry Decoder" | head -1)
sleep 3  # the load and the first paint
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 1; }
click 31 130  # Battery Voltage, charted below
import -window "$window" telemetry.png
click 109 38  # the ADS-B tab
click 716 450  # "all": every report on the map
import -window "$window" adsb.png
click 165 38  # the Dump tab
import -window "$window" dump.png
kill "$program"
SESSION
XDG_RUNTIME_DIR=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/session.sh" "$work"

# A palette of 256 colours keeps the pictures small; the window has few colours.
for name in telemetry adsb dump; do
    convert "$work/$name.png" -strip -colors 256 "PNG8:$out_dir/$name.png"
done
ls -l "$out_dir"
