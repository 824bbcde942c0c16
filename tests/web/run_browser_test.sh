#!/usr/bin/env bash
# The station's page in Debian's chromium: a station started on the loopback over a small
# archive made here, the page driven by puppeteer-core (installed here with npm ci).
#   run_browser_test.sh BUILD_DIR WORK_DIR
set -euo pipefail

build=$(realpath "${1:?usage: $0 BUILD_DIR WORK_DIR}")
work=${2:?usage: $0 BUILD_DIR WORK_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
work=$(realpath "$work")

# npm ci only when the lock file changed since the last install.
if ! cmp -s "$here/package-lock.json" "$work/npm/package-lock.json" ||
    [ ! -d "$work/npm/node_modules/puppeteer-core" ]; then
    rm -rf "$work/npm"
    mkdir -p "$work/npm"
    cp "$here/package.json" "$here/package-lock.json" "$work/npm/"
    (cd "$work/npm" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi

rm -rf "$work/run"
mkdir -p "$work/run/config" "$work/run/screenshots"
"$build/tests/web/web_fixture" "$work/run/archive.sqlite" "$(date +%s)"

# Elements for the next pass on the Now view; old ones still give passes, named as old.
cat >"$work/run/sso.tle" <<'TLE'
KESTRIN TEST SSO
1 99901U 26001A   26345.50000000  .00001200  00000-0  95000-4 0  9993
2 99901  97.5000 120.0000 0012000  80.0000 280.0000 15.20000000 12343
TLE

# Nothing listens on the discard port: the link keeps reconnecting, as a station's may.
XDG_CONFIG_HOME="$work/run/config" "$build/src/station/kestrin-station" --tnc 127.0.0.1:9 \
    --archive "$work/run/archive.sqlite" --http 127.0.0.1:0 --tle "$work/run/sso.tle" \
    --latitude 48.1372 --longitude 11.5753 2>"$work/run/station.log" &
station=$!
trap 'kill -TERM $station 2>/dev/null; wait $station 2>/dev/null || true' EXIT

address=
for _ in $(seq 1 300); do
    address=$(sed -n 's|.*web page on \(http://[^ ]*\)/$|\1|p' "$work/run/station.log" 2>/dev/null || true)
    [ -n "$address" ] && break
    kill -0 "$station" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$address" ]; then
    echo "the station did not start its web page:" >&2
    cat "$work/run/station.log" >&2
    exit 1
fi

node "$here/browser_test.mjs" "$address" "$work/run/screenshots" "$work/npm"
