#!/usr/bin/env bash
# Makes the Debian package from an existing build: tools/package.sh [BUILD_DIR]
# BUILD_DIR defaults to build/test, the build ./test.sh made and tested; the package goes to
# build/package/kestrin_VERSION-1_ARCH.deb. Every install marks the programs as installed,
# so the package is made of the very programs the tests ran.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
ensure_packages dpkg-dev file

build_dir=${1:-build/test}
package_dir=build/package
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    echo "No build in $build_dir: run ./test.sh first, or name a build folder." >&2
    exit 1
fi

cmake --build "$build_dir" -j"$(nproc)" --target kestrin_install_files >/dev/null
rm -f "$package_dir"/kestrin_*.deb
cpack --config "$build_dir/CPackConfig.cmake" -B "$package_dir" >/dev/null
ls "$package_dir"/kestrin_*.deb
