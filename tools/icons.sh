#!/usr/bin/env bash
# Draws the icon's PNG sizes from packaging/icons/kestrin.svg: tools/icons.sh
# The PNGs are committed, so that a build needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
ensure_packages librsvg2-bin

for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" packaging/icons/kestrin.svg \
        --output "packaging/icons/kestrin-$size.png"
done
