#!/usr/bin/env bash
# Times adding 1,000,000 beacons to a new archive (67 generated captures of 15000) against
# SQLite's own shell importing the same rows, as `kestrin-decode --csv` prints them, into a new
# table without indexes; both in this one run. Then gives the archive's bytes per beacon and
# runs the history chart benchmarks on it.
#   tools/archive_speed.sh BUILD_DIR [WORK_DIR (default: a new temporary folder)] [CAPTURES]
# BUILD_DIR must hold make_capture, kestrin-decode and archive_bench.
set -euo pipefail

build=$(realpath "${1:?usage: $0 BUILD_DIR [WORK_DIR] [CAPTURES]}")
work=${2:-$(mktemp -d)}
captures=${3:-67}
mkdir -p "$work"
cd "$work"
rm -f archive.sqlite* import.sqlite* capture_*.kss all.csv commands.log

# Each capture starts where the one before ended (15000 beacons are about 5.3 days), with its
# own seed, so no two beacons are alike.
files=()
for ((k = 0; k < captures; k++)); do
    "$build/tools/make_capture" "capture_$k.kss" 15000 $((k + 1)) $((1451606400 + k * 460000)) >/dev/null
    files+=("capture_$k.kss")
done
{
    "$build/src/cli/kestrin-decode" --csv "${files[0]}" | sed -n 1p
    for file in "${files[@]}"; do "$build/src/cli/kestrin-decode" --csv "$file" | tail -n +2; done
} >all.csv
rows=$(($(wc -l <all.csv) - 1))
sync

calc() { awk "BEGIN { printf \"%.${2:-3}f\", $1 }"; }
# Runs a command after writing out what is pending, and gives its wall-clock, user and system
# seconds; what the command prints goes to commands.log.
measure() {
    local TIMEFORMAT='%R %U %S'
    sync
    { time "$@" >>commands.log 2>&1; } 2>&1
}
read -r archive_s archive_user archive_sys < <(measure "$build/src/cli/kestrin-decode" --quiet --archive archive.sqlite "${files[@]}")
read -r import_s import_user import_sys < <(measure sqlite3 import.sqlite ".import --csv all.csv beacons")

beacons=$(sqlite3 archive.sqlite "SELECT count(*) FROM beacon")
bytes=$(stat -c %s archive.sqlite)
echo "rows in the CSV:        $rows"
echo "beacons archived:       $beacons"
echo "kestrin-decode --quiet --archive: $archive_s s (CPU: user $archive_user s, system $archive_sys s)"
echo "sqlite3 .import:        $import_s s (CPU: user $import_user s, system $import_sys s)"
echo "ratio:                  $(calc "$archive_s / $import_s" 2) (CPU: $(calc "($archive_user + $archive_sys) / ($import_user + $import_sys)" 2))"
echo "archive bytes / beacon: $(calc "$bytes / $beacons" 1) ($bytes bytes)"
echo "import bytes / row:     $(calc "$(stat -c %s import.sqlite) / $rows" 1)"

KESTRIN_BENCH_ARCHIVE="$work/archive.sqlite" "$build/bench/archive_bench" --benchmark_filter=Envelope
