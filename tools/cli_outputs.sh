#!/usr/bin/env bash
# Prints the SHA-256 of everything kestrin-decode writes for a fixed set of generated inputs,
# so a change that must not alter the output can be checked against a recorded list:
#   tools/cli_outputs.sh BUILD_DIR            print "hash  name" lines
#   tools/cli_outputs.sh BUILD_DIR --check    compare with tools/cli_outputs.sha256
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: cli_outputs.sh BUILD_DIR [--check]}" && pwd)"
decode="$build/src/cli/kestrin-decode"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$build/tools/make_capture" "$work/pass.kss" 15000 7 >/dev/null
"$build/tools/make_capture" "$work/short.kss" 300 8 >/dev/null
"$build/tools/make_text_log" "$work/log.txt" 15000 9 >/dev/null
"$build/tools/make_text_log" "$work/short.txt" 200 10 >/dev/null
# A register that names some of the generated addresses and leaves the rest unnamed.
{
    echo "icao24,registration,model,make,type"
    for address in 10 4840D6 ABC 123456 FFFFFF; do echo "$address,R-$address,M,Make,T$address"; done
} >"$work/register.csv"

run() {
    local name=$1
    shift
    (cd "$work" && "$decode" --register register.csv "$@" >"$work/out" 2>"$work/err" && echo 0 >"$work/status" ||
        echo $? >"$work/status")
    printf '%s  %s\n' "$(cat "$work/out" "$work/err" "$work/status" | sha256sum | cut -c1-64)" "$name"
}

{
    run capture-json pass.kss
    run capture-csv --csv pass.kss
    run capture-adsb --adsb --summary pass.kss
    run log-json log.txt
    run log-csv --csv log.txt
    run log-adsb --adsb --summary log.txt
    run mixed-json short.txt short.kss short.txt
    run forced-text --text --summary short.kss
    run forced-kiss --kiss --summary short.txt
    run missing-file short.kss missing.kss short.txt
    run positions --adsb --positions positions.csv pass.kss
    printf '%s  %s\n' "$(sha256sum <"$work/positions.csv" | cut -c1-64)" positions-file
    run usage --csv --adsb pass.kss
} >"$work/hashes"

if [ "${2:-}" = "--check" ]; then
    diff -u "$here/cli_outputs.sha256" "$work/hashes" && echo "kestrin-decode output unchanged"
else
    cat "$work/hashes"
fi
