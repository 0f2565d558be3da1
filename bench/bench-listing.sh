#!/usr/bin/env bash
# The catalogue listing (GET /api/v1/library) over a database of synthetic rows, on loopback:
# median latency of the whole answer (curl, after one warm-up) and the server's peak memory above
# its resident size just before the first listing.
# Usage: bench/bench-listing.sh [BUILD_DIR] [ROWS] [RUNS]
#   BUILD_DIR defaults to build/ (a release build: scripts/build.sh release); ROWS to 100000; RUNS
#   to 11. The rows are spread over movies, TV episodes and music tracks below three enabled
#   sources, with their metadata tables, and 5 % library-folder rows that the sources hide.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
ROWS=${2:-100000}
RUNS=${3:-11}
SERVER=$BUILD/server/sorvane-network
GENERATOR=$BUILD/bench/catalog-rows-generator
for f in "$SERVER" "$GENERATOR"; do [ -x "$f" ] || { echo "build $f first (scripts/build.sh release)" >&2; exit 1; }; done
command -v curl >/dev/null || { echo "missing curl (scripts/setup.sh)" >&2; exit 1; }

TMP=$(mktemp -d)
SERVER_PID=
cleanup() {
    if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
    rm -rf "$TMP"
}
trap cleanup EXIT

mkdir -p "$TMP/data" "$TMP/library" "$TMP/cache"
"$GENERATOR" "$TMP/data/sorvane-network.db" "$ROWS"

PORT=
for candidate in $(shuf -i 20000-60000 -n 50); do
    if ! ss -ltnH "sport = :$candidate" | grep -q .; then PORT=$candidate; break; fi
done
[ -n "$PORT" ] || { echo "no free port" >&2; exit 1; }

SORVANE_NETWORK_ADDR=127.0.0.1:$PORT SORVANE_NETWORK_DATA=$TMP/data SORVANE_NETWORK_LIBRARY=$TMP/library \
SORVANE_NETWORK_CACHE=$TMP/cache SORVANE_NETWORK_REMOTE_GATEWAY=launcher "$SERVER" 2>"$TMP/server.log" &
SERVER_PID=$!
for _ in $(seq 1 600); do
    curl -fs -o /dev/null "http://127.0.0.1:$PORT/api/v1/health" && break
    kill -0 "$SERVER_PID" 2>/dev/null || { cat "$TMP/server.log" >&2; exit 1; }
    sleep 0.1
done

kib() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$SERVER_PID/status"; }
BASE_KIB=$(kib VmRSS)

URL="http://127.0.0.1:$PORT/api/v1/library"
curl -fs -o "$TMP/listing.json" "$URL"
ITEMS=$(grep -o '{"id":' "$TMP/listing.json" | wc -l)
BYTES=$(stat -c %s "$TMP/listing.json")

TIMES=()
for _ in $(seq 1 "$RUNS"); do
    TIMES+=("$(curl -fs -o /dev/null -w '%{time_total}' "$URL")")
done
MEDIAN=$(printf '%s\n' "${TIMES[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
PEAK_KIB=$(kib VmHWM)

echo "rows:             $ROWS ($ITEMS listed, $((BYTES / 1024)) KiB of JSON)"
echo "median latency:   ${MEDIAN} s over $RUNS runs (min $(printf '%s\n' "${TIMES[@]}" | sort -n | head -1) s, max $(printf '%s\n' "${TIMES[@]}" | sort -n | tail -1) s)"
echo "server memory:    ${BASE_KIB} KiB resident before, peak ${PEAK_KIB} KiB, $(((PEAK_KIB - BASE_KIB) / 1024)) MiB extra"
