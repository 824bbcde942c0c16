#!/usr/bin/env bash
# Runs kestrin-station against socat serving generated captures, as fast as the loopback
# carries them, and forwarding to a server that is down, so every reception stays queued:
#  1. the time from the station's start until 15000 beacons that arrive back to back are all
#     archived and queued (an upper bound: it includes starting and connecting);
#  2. its resident memory (VmRSS) after 10,000, 100,000 and 200,000 beacons of one stream,
#     and its peak (VmHWM).
# With POLLERS=N in the environment, N clients poll its web page meanwhile as the page does
# (status and latest every 3 s, and the history of a day every 15 s), N curl loops.
#   tools/station_bench.sh BUILD_DIR [WORK_DIR (default: a new temporary folder)]
# BUILD_DIR must hold make_capture and kestrin-station; socat, sqlite3 and (for POLLERS) curl
# must be installed.
set -euo pipefail

build=$(realpath "${1:?usage: $0 BUILD_DIR [WORK_DIR]}")
work=${2:-$(mktemp -d)}
station="$build/src/station/kestrin-station"
mkdir -p "$work"
cd "$work"
rm -f ./*.sqlite* ./*.log

"$build/tools/make_capture" burst.kss 15000 1 >/dev/null
"$build/tools/make_capture" long.kss 200000 2 >/dev/null

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Beacons archived and receptions queued, "B Q"; "0 0" before the archive exists.
counts() {
    sqlite3 -separator ' ' "file:$1?mode=ro" \
        "SELECT (SELECT count(*) FROM beacon), (SELECT count(*) FROM forward_entry)" \
        2>/dev/null || echo "0 0"
}
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
hwm_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

# Serves a capture once on a port of its own; gives the port.
serve() {
    local port=$((20000 + RANDOM % 20000))
    socat -u "OPEN:$1" "TCP-LISTEN:$port,reuseaddr,bind=127.0.0.1" >/dev/null 2>&1 &
    sleep 0.3
    echo "$port"
}

# Port 9 (discard) has no server here: the requests fail and every entry waits.
web_port=$((20000 + RANDOM % 20000))
run_station() {
    XDG_CONFIG_HOME="$work/config" "$station" --tnc "127.0.0.1:$1" --archive "$2" \
        --sids http://127.0.0.1:9/sids --norad 99999 --callsign BENCH --latitude 48.1372 \
        --longitude 11.5753 --http "127.0.0.1:$web_port" 2>"$3" &
}

# A browser left on the page: what its script asks, as often.
poll() {
    local url="http://127.0.0.1:$web_port/api/v1"
    for ((tick = 0; ; tick++)); do
        curl -s -o /dev/null -o /dev/null "$url/status" "$url/latest" || true
        if ((tick % 5 == 0)); then
            curl -s -o /dev/null "$url/history?columns=eps_battery_voltage&points=1000" || true
        fi
        sleep 3
    done
}
pollers=()
for ((n = 0; n < ${POLLERS:-0}; n++)); do
    poll &
    pollers+=($!)
done
trap '[ ${#pollers[@]} -eq 0 ] || kill "${pollers[@]}" 2>/dev/null' EXIT
[ ${#pollers[@]} -eq 0 ] || echo "${#pollers[@]} clients poll the web page"

port=$(serve burst.kss)
start=$(now_ms)
run_station "$port" burst.sqlite burst.log
pid=$!
until [ "$(counts burst.sqlite)" = "15000 15000" ]; do sleep 0.005; done
done_ms=$(now_ms)
kill -TERM "$pid"
wait "$pid"
echo "15000 back-to-back beacons archived and queued $((done_ms - start)) ms after the start"

port=$(serve long.kss)
run_station "$port" long.sqlite long.log
pid=$!
for target in 10000 100000 200000; do
    until read -r beacons queued < <(counts long.sqlite) && [ "$beacons" -ge "$target" ]; do
        sleep 0.05
    done
    echo "after $beacons beacons ($queued queued): VmRSS $(rss_kb "$pid") kB"
done
sleep 2  # the last writes, and a look at whether anything still grows
echo "idle after the stream: VmRSS $(rss_kb "$pid") kB, peak VmHWM $(hwm_kb "$pid") kB"
stop_start=$(now_ms)
kill -TERM "$pid"
wait "$pid"
echo "stopped $(($(now_ms) - stop_start)) ms after SIGTERM; $(counts long.sqlite) beacons and queued"
