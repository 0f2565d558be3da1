#!/usr/bin/env bash
# The full library scan (POST /api/v1/library/scan) beside the bare ffprobe runs it is made of, on
# the same files in the same run: the scan's files per second, ffprobe's files per second (one
# process per file, one after another, the exact command line the server runs), and the scan's own
# overhead (walk, stat, JSON decoding, SQLite upserts, status publishing) as a share of the probes.
# Each run times, in turn, the bare probes, a first scan into an empty catalogue (inserts) and a
# second scan over it (updates); the medians are reported. Wall times suffer from whatever else
# the machine runs, so the CPU time is counted too: the server's own (user + system, from
# /proc/PID/stat) beside that of the ffprobe children it waited for.
# Usage: bench/bench-scan.sh [BUILD_DIR] LIBRARY [RUNS]
#   BUILD_DIR defaults to build/ (a release build: scripts/build.sh release); LIBRARY is a fixture
#   library, e.g. made with `make-library.sh 2000 DIR` from the shared benchmark kit; RUNS
#   defaults to 3. Run it on an otherwise idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ge 2 ] && [ -d "$1/server" ]; then BUILD=$1; shift; else BUILD=build; fi
[ $# -ge 1 ] || { sed -n '2,/^set/{/^#/p}' "$0" >&2; exit 2; }
LIBRARY=$(readlink -f "$1")
RUNS=${2:-3}
SERVER=$BUILD/server/sorvane-network
[ -x "$SERVER" ] || { echo "build $SERVER first (scripts/build.sh release)" >&2; exit 1; }
[ -d "$LIBRARY" ] || { echo "no library folder $LIBRARY" >&2; exit 1; }
for tool in curl ffprobe xargs; do command -v $tool >/dev/null || { echo "missing $tool (scripts/setup.sh)" >&2; exit 1; }; done

TMP=$(mktemp -d)
SERVER_PID=
stopServer() {
    if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
    SERVER_PID=
}
cleanup() { stopServer; rm -rf "$TMP"; }
trap cleanup EXIT

# The media files as the scan sees them: regular files with a media extension, in walk order.
find "$LIBRARY" -type f -regextype posix-extended \
    -iregex '.*\.(mp4|mkv|avi|mov|m4v|webm|ts|mp3|flac|aac|m4a|wav|ogg|opus)$' -print0 | sort -z > "$TMP/media.0"
FILES=$(tr -cd '\0' < "$TMP/media.0" | wc -c)
[ "$FILES" -gt 0 ] || { echo "no media files in $LIBRARY" >&2; exit 1; }
ENTRIES="format=format_name,duration:format_tags=artist,album_artist,album,title:stream=codec_type,codec_name"
ENTRIES+=":stream_tags=artist,album_artist,album,title"

now() { date +%s.%N; }
TICKS=$(getconf CLK_TCK)
# CPU seconds (user + system) of the finished children, from a file the `times` builtin wrote.
childCPU() { awk 'NR == 2 { gsub(/[ms]/, " "); print $1 * 60 + $2 + $3 * 60 + $4 }' "$1"; }
# "own children" CPU seconds of a process: utime + stime, and cutime + cstime of waited-for children.
processCPU() {
    awk -v hz="$TICKS" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz, ($14 + $15) / hz }' "/proc/$1/stat"
}
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# Prints the wall time and the CPU time of one sequential ffprobe pass over every media file.
bareProbes() {
    local t0 t1
    times > "$TMP/cpu0"  # in this shell, not a subshell, so that it counts this shell's children
    t0=$(now)
    xargs -0 -n 1 ffprobe -v error -show_entries "$ENTRIES" -of json < "$TMP/media.0" > /dev/null 2>&1 || true
    t1=$(now)
    times > "$TMP/cpu1"
    echo "$(elapsed "$t0" "$t1") $(elapsed "$(childCPU "$TMP/cpu0")" "$(childCPU "$TMP/cpu1")")"
}

startServer() {
    rm -rf "$TMP/data" "$TMP/cache"
    mkdir -p "$TMP/data" "$TMP/cache"
    PORT=
    for candidate in $(shuf -i 20000-60000 -n 50); do
        if ! ss -ltnH "sport = :$candidate" | grep -q .; then PORT=$candidate; break; fi
    done
    [ -n "$PORT" ] || { echo "no free port" >&2; exit 1; }
    SORVANE_NETWORK_ADDR=127.0.0.1:$PORT SORVANE_NETWORK_DATA=$TMP/data SORVANE_NETWORK_LIBRARY=$LIBRARY \
    SORVANE_NETWORK_CACHE=$TMP/cache SORVANE_NETWORK_REMOTE_GATEWAY=launcher "$SERVER" 2>"$TMP/server.log" &
    SERVER_PID=$!
    for _ in $(seq 1 600); do
        curl -fs -o /dev/null "http://127.0.0.1:$PORT/api/v1/health" && return 0
        kill -0 "$SERVER_PID" 2>/dev/null || { cat "$TMP/server.log" >&2; exit 1; }
        sleep 0.1
    done
    echo "server did not start" >&2; exit 1
}

# One scan through the API; prints its wall time, the server's own CPU time and that of its
# ffprobe children, and checks that it wrote every media file.
timedScan() {
    local t0 t1 scanned before after
    before=$(processCPU "$SERVER_PID")
    t0=$(now)
    curl -fs -X POST -o "$TMP/scan.json" "http://127.0.0.1:$PORT/api/v1/library/scan" \
        || { echo "scan failed: $(cat "$TMP/scan.json" 2>/dev/null)" >&2; exit 1; }
    t1=$(now)
    scanned=$(grep -o '"scanned":[0-9]*' "$TMP/scan.json" | cut -d: -f2)
    [ "$scanned" = "$FILES" ] || { echo "scan wrote $scanned of $FILES files" >&2; exit 1; }
    after=$(processCPU "$SERVER_PID")
    echo "$(elapsed "$t0" "$t1") $before $after" | awk '{ printf "%s %.2f %.2f\n", $1, $4 - $2, $5 - $3 }'
}

# Warm the page cache and ffprobe's own files before anything is timed.
xargs -0 cat < "$TMP/media.0" > /dev/null
bareProbes > /dev/null

PROBE=() PROBE_CPU=() FIRST=() SECOND=() OWN=() CHILD=()
for run in $(seq 1 "$RUNS"); do
    read -r wall cpu <<< "$(bareProbes)"
    PROBE+=("$wall") PROBE_CPU+=("$cpu")
    startServer
    read -r wall own child <<< "$(timedScan)"
    FIRST+=("$wall") OWN+=("$own") CHILD+=("$child")
    read -r wall own child <<< "$(timedScan)"
    SECOND+=("$wall") OWN+=("$own") CHILD+=("$child")
    stopServer
    echo "run $run: ffprobe ${PROBE[-1]} s (cpu ${PROBE_CPU[-1]} s), first scan ${FIRST[-1]} s, second scan" \
         "${SECOND[-1]} s; scans' cpu: server ${OWN[-2]} + ${OWN[-1]} s, ffprobe ${CHILD[-2]} + ${CHILD[-1]} s" >&2
done

P=$(median "${PROBE[@]}"); F=$(median "${FIRST[@]}"); S=$(median "${SECOND[@]}")
rate() { awk -v n="$FILES" -v t="$1" 'BEGIN { printf "%.1f", n / t }'; }
overhead() { awk -v s="$1" -v p="$P" 'BEGIN { printf "%+.1f %%", (s - p) / p * 100 }'; }
sum() { printf '%s\n' "$@" | awk '{ t += $1 } END { print t }'; }
perFile() { awk -v t="$1" -v n="$2" 'BEGIN { printf "%.2f", t * 1000 / n }'; }
SCANS=$((RUNS * 2))
echo "media files:          $FILES in $LIBRARY"
echo "bare ffprobe:         $P s, $(rate "$P") files/s (median of $RUNS); cpu $(perFile "$(sum "${PROBE_CPU[@]}")" \
$((FILES * RUNS))) ms/file"
echo "full scan, new rows:  $F s, $(rate "$F") files/s, wall overhead $(overhead "$F")"
echo "full scan, rescan:    $S s, $(rate "$S") files/s, wall overhead $(overhead "$S")"
OWN_MS=$(perFile "$(sum "${OWN[@]}")" $((FILES * SCANS)))
CHILD_MS=$(perFile "$(sum "${CHILD[@]}")" $((FILES * SCANS)))
echo "scan cpu per file:    server $OWN_MS ms, its ffprobe children $CHILD_MS ms," \
     "own share $(awk -v o="$OWN_MS" -v c="$CHILD_MS" 'BEGIN { printf "%.1f %%", o / c * 100 }')"
