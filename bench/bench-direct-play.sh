#!/usr/bin/env bash
# Direct play through the real server (GET /api/v1/media/{id}: the root guard, the playback entry
# and the file responder) beside nginx serving the same file, in the same run, on loopback:
#   - sequential download of the whole file (curl), median of 5;
#   - random 1 MiB ranges with wrk, 4 and 32 connections, 10 s each, median of 3;
#   - the server's resident size (VmRSS, sampled every 0.2 s) while wrk's 32 connections run, and
#     while 32 whole-file downloads stream at once.
# Run it on an otherwise idle machine: the two servers share its cores with wrk and curl.
# Usage: bench/bench-direct-play.sh [BUILD_DIR] [FILE]
#   BUILD_DIR defaults to build/ (a release build); FILE defaults to a 1 GiB file of random bytes
#   made in a temporary folder. Prints one line per figure and the ratios to nginx.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SERVER=$BUILD/server/sorvane-network
[ -x "$SERVER" ] || { echo "build $SERVER first (scripts/build.sh release)" >&2; exit 1; }
for tool in nginx wrk curl sqlite3 ss; do command -v $tool >/dev/null || { echo "missing $tool (scripts/setup.sh)" >&2; exit 1; }; done

. bench/lib.sh

# The scan does not follow links: the file goes into the library as a hard link, or a copy.
mkdir -p "$TMP/library" "$TMP/data" "$TMP/cache"
FILE=${2:-}
if [ -z "$FILE" ]; then
    head -c $((1024 * 1024 * 1024)) /dev/urandom > "$TMP/library/big.mp4"
else
    ln "$(readlink -f "$FILE")" "$TMP/library/big.mp4" 2>/dev/null || cp "$FILE" "$TMP/library/big.mp4"
fi
FILE=$TMP/library/big.mp4
SIZE=$(stat -c %s "$FILE")
cat "$FILE" > /dev/null  # warm the page cache for both servers

start_nginx "$FILE"
SORVANE_NETWORK_ADDR=127.0.0.1:18082 SORVANE_NETWORK_DATA=$TMP/data SORVANE_NETWORK_LIBRARY=$TMP/library \
    SORVANE_NETWORK_CACHE=$TMP/cache SORVANE_NETWORK_REMOTE_GATEWAY=launcher "$SERVER" 2> "$TMP/server.log" &
SERVER_PID=$!
PIDS+=($SERVER_PID)
for _ in $(seq 100); do curl -s -o /dev/null http://127.0.0.1:18082/api/v1/health && break; sleep 0.1; done
curl -s -o /dev/null -X POST http://127.0.0.1:18082/api/v1/library/scan
ID=$(sqlite3 "$TMP/data/sorvane-network.db" "SELECT id FROM media WHERE path='$FILE'")
[ -n "$ID" ] || { echo "the scan did not catalogue $FILE" >&2; exit 1; }
for _ in $(seq 50); do curl -s -o /dev/null -r 0-0 http://127.0.0.1:18080/big.mp4 && break; sleep 0.1; done

rss() { awk '/^VmRSS/ { print $2 / 1024 }' /proc/$SERVER_PID/status; }
# Samples the server's resident size until the file $1 exists; prints the largest, in MiB.
peak_rss() { local peak=0 now; while [ ! -e "$1" ]; do now=$(rss); peak=$(awk -v a="$peak" -v b="$now" 'BEGIN { print (b > a) ? b : a }'); sleep 0.2; done; echo "$peak"; }

# The two servers take turns, run by run, so that a change in the machine's load hits both alike.
declare -A FIG
url() { [ "$1" = nginx ] && echo http://127.0.0.1:18080/big.mp4 || echo "http://127.0.0.1:18082/api/v1/media/$ID"; }
for name in nginx sorvane; do
    code=$(curl -s -o /dev/null -w '%{http_code}' -H 'Range: bytes=1000-1049575' "$(url $name)")
    [ "$code" = 206 ] || echo "warning: $name answered $code to a range" >&2
done
RSS_IDLE=$(rss)
for _ in 1 2 3 4 5; do
    for name in nginx sorvane; do
        curl -s -o /dev/null -w '%{speed_download}\n' "$(url $name)" | awk '{ print $1 / 1e6 }' >> "$TMP/$name.seq"
    done
done
for c in 4 32; do
    for run in 1 2 3; do
        for name in nginx sorvane; do
            [ "$name" = sorvane ] && [ $c = 32 ] && { peak_rss "$TMP/done.$run" >> "$TMP/rss.wrk" & }
            BENCH_SIZE=$SIZE wrk -t 2 -c $c -d 10s -s bench/range.lua "$(url $name)" |
                awk '/Requests\/sec/ { print $2 }' >> "$TMP/$name.c$c"
            [ "$name" = sorvane ] && [ $c = 32 ] && { touch "$TMP/done.$run"; wait $!; }
        done
    done
done
# 32 whole-file downloads at once, each held to 20 MB/s so that all of them stay open.
peak_rss "$TMP/done.streams" > "$TMP/rss.streams" &
SAMPLER=$!
CLIENTS=()
for _ in $(seq 32); do
    curl -s -o /dev/null --limit-rate 20M --max-time 8 "$(url sorvane)" &
    CLIENTS+=($!)
done
sleep 6
STREAMING=$(ss -Htn state established '( sport = :18082 )' | wc -l)
touch "$TMP/done.streams"
wait $SAMPLER
wait "${CLIENTS[@]}" 2>/dev/null || true

for name in nginx sorvane; do
    FIG[$name.seq]=$(median < "$TMP/$name.seq")
    FIG[$name.c4]=$(median < "$TMP/$name.c4")
    FIG[$name.c32]=$(median < "$TMP/$name.c32")
    printf '%-8s sequential %8.0f MB/s   ranges c=4 %7.0f req/s   ranges c=32 %7.0f req/s\n' \
        "$name" "${FIG[$name.seq]}" "${FIG[$name.c4]}" "${FIG[$name.c32]}"
done
awk -v a="${FIG[sorvane.seq]}" -v b="${FIG[nginx.seq]}" -v c="${FIG[sorvane.c4]}" -v d="${FIG[nginx.c4]}" \
    -v e="${FIG[sorvane.c32]}" -v f="${FIG[nginx.c32]}" \
    'BEGIN { printf "ratio to nginx: sequential %.2f, ranges c=4 %.2f, ranges c=32 %.2f\n", a / b, c / d, e / f }'
printf 'server RSS: idle %.1f MiB, peak during wrk c=32 %.1f MiB, peak with 32 streams open %.1f MiB (%s connections open)\n' \
    "$RSS_IDLE" "$(sort -g "$TMP/rss.wrk" | tail -1)" "$(cat "$TMP/rss.streams")" "$STREAMING"
