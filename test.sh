#!/usr/bin/env bash
# Builds everything and runs every test: ./test.sh [--quick | --sanitize [--core]]
set -euo pipefail
cd "$(dirname "$0")"
source tools/packages.sh
ensure_packages

# --quick: only the tests labelled `unit` (no loads of many megabytes, no window, no package);
# --sanitize: every test under AddressSanitizer and UndefinedBehaviorSanitizer;
# --sanitize --core: only the tests of the core and the command-line decoder (no window).
build_dir=build/test
# The benchmarks are built too, so a change that breaks one shows here.
options=(-DKESTRIN_BUILD_BENCH=ON)
ctest_options=()
case "${1:-}" in
--quick)
    ctest_options=(-L unit)
    ;;
--sanitize)
    build_dir=build/sanitize
    options=(-DKESTRIN_SANITIZE=ON -DKESTRIN_BUILD_BENCH=OFF)
    if [ "${2:-}" = "--core" ]; then
        build_dir=build/sanitize-core
        options+=(-DKESTRIN_BUILD_GUI=OFF)
    fi
    ;;
"") ;;
*)
    echo "Usage: ./test.sh [--quick | --sanitize [--core]]" >&2
    exit 2
    ;;
esac

# CI sets KESTRIN_WERROR=ON: warnings then fail the build there, and never a newcomer's.
[ -n "${KESTRIN_WERROR:-}" ] && options+=(-DKESTRIN_WERROR="$KESTRIN_WERROR")

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "${ctest_options[@]}"
