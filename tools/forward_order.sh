#!/usr/bin/env bash
# Checks the order in which a telemetry server gets the frames of kestrin-station:
#  1. two stations on one archive, each receiving its own capture and both forwarding to one
#     server: how many frames arrive after a newer one;
#  2. one station killed (SIGKILL) while it forwards, and started again at once, CRASHES times:
#     how many frames arrive after a newer one, and how late the latest of them is.
# The server is a small HTTP server in Python that answers each request after DELAY_MS and
# keeps the order of arrival; a frame that comes twice (a request whose answer a kill cut
# off) counts at its first arrival. A TNC in Python serves each capture a frame every PACE_MS.
#   tools/forward_order.sh BUILD_DIR [WORK_DIR (default: a new temporary folder)]
# BUILD_DIR must hold make_capture and kestrin-station; python3 and sqlite3 must be installed.
set -euo pipefail

build=$(realpath "${1:?usage: $0 BUILD_DIR [WORK_DIR]}")
work=${2:-$(mktemp -d)}
station="$build/src/station/kestrin-station"
frames=${FRAMES:-1500}
crashes=${CRASHES:-12}
delay_ms=${DELAY_MS:-20}
mkdir -p "$work"
cd "$work"
rm -f ./*.sqlite* ./*.log ./*.arrivals

"$build/tools/make_capture" a.kss "$frames" 1 >/dev/null
"$build/tools/make_capture" b.kss "$frames" 2 >/dev/null

cat >server.py <<'EOF'
import socket, sys, time, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port, delay_s, out = int(sys.argv[1]), int(sys.argv[2]) / 1000, open(sys.argv[3], "a")

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def setup(self):
        super().setup()
        # The answer's head and body go in two writes: no waiting for a delayed ACK between.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"])).decode()
        time.sleep(delay_s)
        fields = urllib.parse.parse_qs(body)
        out.write(f"{time.time():.3f} {fields['timestamp'][0]} {fields['frame'][0][:40]}\n")
        out.flush()
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")
    def log_message(self, *args):
        pass

ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
EOF

# Frames that arrived after a newer one (by arrival time at the station), and the latest
# such frame's lateness: its arrival minus that of the first newer frame; and the frames sent
# again, with the longest time between a frame's two arrivals.
cat >order.py <<'EOF'
import sys
first_at, newest, late, worst, again, longest = {}, None, 0, 0.0, 0, 0.0
for line in open(sys.argv[1]):
    at, stamp, frame = line.split()
    at = float(at)
    if (stamp, frame) in first_at:
        again += 1
        longest = max(longest, at - first_at[(stamp, frame)])
        continue
    first_at[(stamp, frame)] = at
    if newest is not None and stamp < newest[0]:
        late += 1
        worst = max(worst, at - newest[1])
    if newest is None or stamp > newest[0]:
        newest = (stamp, at)
print(f"{len(first_at)} frames, {late} after a newer one, the latest {worst:.1f} s late; "
      f"{again} sent again, the latest {longest:.1f} s after the first time")
EOF

# A TNC that serves a capture once, a frame every PACE_MS, so that every beacon has an arrival
# time of its own and two stations receive at the same time.
cat >tnc.py <<'EOF'
import socket, sys, time
port, pace_s, frames = int(sys.argv[1]), int(sys.argv[2]) / 1000, open(sys.argv[3], "rb").read()
listener = socket.create_server(("127.0.0.1", port), reuse_port=True)
peer, _ = listener.accept()
for frame in frames.split(b"\xc0"):
    if frame:
        peer.sendall(b"\xc0" + frame + b"\xc0")
        time.sleep(pace_s)
peer.close()
EOF

free_port() { echo $((20000 + RANDOM % 20000)); }
serve() {
    local port
    port=$(free_port)
    python3 tnc.py "$port" "${PACE_MS:-2}" "$1" >/dev/null 2>&1 &
    sleep 0.3
    echo "$port"
}
run_station() {  # TNC port, archive, log
    XDG_CONFIG_HOME="$work/config" "$station" --tnc "127.0.0.1:$1" --archive "$2" \
        --sids "http://127.0.0.1:$sids_port/sids" --norad 99999 --callsign ORDER \
        --latitude 48.1372 --longitude 11.5753 2>>"$3" &
}
arrivals() { [ -f "$1" ] && wc -l <"$1" || echo 0; }
beacons() { sqlite3 "file:$1?mode=ro" "SELECT count(*) FROM beacon" 2>/dev/null || echo 0; }
# Receptions queued and not yet taken, with those on their way.
waiting() { sqlite3 "file:$1?mode=ro" "SELECT count(*) FROM forward_entry" 2>/dev/null || echo 0; }

sids_port=$(free_port)
python3 server.py "$sids_port" "$delay_ms" two.arrivals 2>/dev/null &
server=$!
sleep 0.5
run_station "$(serve a.kss)" two.sqlite a.log
first=$!
run_station "$(serve b.kss)" two.sqlite b.log
second=$!
until [ "$(arrivals two.arrivals)" -ge $((2 * frames)) ]; do sleep 0.2; done
kill -TERM "$first" "$second"
wait "$first" "$second" || true
echo "two stations on one archive: $(python3 order.py two.arrivals)"
kill "$server"

sids_port=$(free_port)
python3 server.py "$sids_port" "$delay_ms" crash.arrivals 2>/dev/null &
server=$!
sleep 0.5
run_station "$(serve a.kss)" crash.sqlite crash.log
pid=$!
until [ "$(beacons crash.sqlite)" -ge "$frames" ]; do sleep 0.2; done  # all received
for ((n = 0; n < crashes; n++)); do
    sleep "0.$((3 + RANDOM % 7))"
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
    run_station 9 crash.sqlite crash.log  # nothing more to receive: forwarding only
    pid=$!
done
until [ "$(waiting crash.sqlite)" = 0 ]; do sleep 0.2; done
kill -TERM "$pid"
wait "$pid" || true
echo "one station killed $crashes times while forwarding: $(python3 order.py crash.arrivals)"
kill "$server"
