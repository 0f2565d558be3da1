#!/usr/bin/env bash
# The static-file responder beside nginx, on the same file, in the same run, on loopback:
#   - sequential download of the whole file (curl), median of 5;
#   - random 1 MiB ranges with wrk, 4 and 32 connections, 10 s each, median of 3.
# Run it on an otherwise idle machine: the two servers share its cores with wrk and curl.
# Usage: bench/bench-file-responder.sh [BUILD_DIR] [FILE]
#   BUILD_DIR defaults to build/ (a release build); FILE defaults to a 1 GiB file of random bytes
#   made in a temporary folder. Prints one line per figure and the ratios to nginx.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SERVER=$BUILD/bench/static-file-server
[ -x "$SERVER" ] || { echo "build $SERVER first (scripts/build.sh release)" >&2; exit 1; }
for tool in nginx wrk curl; do command -v $tool >/dev/null || { echo "missing $tool (scripts/setup.sh)" >&2; exit 1; }; done

. bench/lib.sh

FILE=${2:-}
if [ -z "$FILE" ]; then
    FILE=$TMP/big.mp4
    head -c $((1024 * 1024 * 1024)) /dev/urandom > "$FILE"
fi
FILE=$(readlink -f "$FILE")
SIZE=$(stat -c %s "$FILE")
cat "$FILE" > /dev/null  # warm the page cache for both servers

start_nginx "$FILE"
"$SERVER" 127.0.0.1:18081 "$FILE" &
PIDS+=($!)
for port in 18080 18081; do
    for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/big.mp4" -r 0-0 && break; sleep 0.1; done
done


# The two servers take turns, run by run, so that a change in the machine's load hits both alike.
declare -A FIG
url() { [ "$1" = nginx ] && echo http://127.0.0.1:18080/big.mp4 || echo http://127.0.0.1:18081/big.mp4; }
for name in nginx sorvane; do
    code=$(curl -s -o /dev/null -w '%{http_code}' -H 'Range: bytes=1000-1049575' "$(url $name)")
    [ "$code" = 206 ] || echo "warning: $name answered $code to a range" >&2
done
for _ in 1 2 3 4 5; do
    for name in nginx sorvane; do
        curl -s -o /dev/null -w '%{speed_download}\n' "$(url $name)" | awk '{ print $1 / 1e6 }' >> "$TMP/$name.seq"
    done
done
for c in 4 32; do
    for _ in 1 2 3; do
        for name in nginx sorvane; do
            BENCH_SIZE=$SIZE wrk -t 2 -c $c -d 10s -s bench/range.lua "$(url $name)" |
                awk '/Requests\/sec/ { print $2 }' >> "$TMP/$name.c$c"
        done
    done
done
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
