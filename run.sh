#!/usr/bin/env bash
# Builds the program (Release) and starts it: ./run.sh [FILE...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
source tools/packages.sh
ensure_packages

build_dir=build/release
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKESTRIN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target kestrin kestrin-decode >/dev/null

# Relative paths given by the user are relative to where run.sh was called from.
cd "$OLDPWD"
if [ -x "$here/$build_dir/src/app/kestrin" ]; then
    exec "$here/$build_dir/src/app/kestrin" "$@"
fi
exec "$here/$build_dir/src/cli/kestrin-decode" "$@"
