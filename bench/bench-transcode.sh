#!/usr/bin/env bash
# Live transcodes through the real server (GET /api/v1/transcode/{id}) beside the bare ffmpeg
# command it runs, in the same run, on loopback:
#   - time to the first byte: the bare command (output read and discarded) and the server (first
#     body byte of the reply), both entering the file at 30 s, turn by turn, median of 7;
#   - the server's resident size (VmRSS, sampled every 0.2 s; ffmpeg's own memory not included)
#     while 32 transcodes stream at once to clients that read 64 kB/s each.
# Usage: bench/bench-transcode.sh [BUILD_DIR] [FILE]
#   BUILD_DIR defaults to build/ (a release build); FILE defaults to a 40 s 1920x1080 H.264/AAC mp4
#   made in a temporary folder. The memory part always uses a small 320x180 clip, so that 32
#   encoders stall on their full pipes instead of taking the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SERVER=$BUILD/server/sorvane-network
[ -x "$SERVER" ] || { echo "build $SERVER first (scripts/build.sh release)" >&2; exit 1; }
for tool in ffmpeg curl sqlite3 python3; do command -v $tool >/dev/null || { echo "missing $tool (scripts/setup.sh)" >&2; exit 1; }; done

. bench/lib.sh

mkdir -p "$TMP/library" "$TMP/data" "$TMP/cache"
FILE=${2:-}
if [ -z "$FILE" ]; then
    ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=24:duration=40 -f lavfi \
        -i sine=frequency=440:duration=40 -c:v libx264 -preset ultrafast -g 48 -pix_fmt yuv420p -c:a aac -b:a 192k \
        -movflags +faststart "$TMP/library/feature.mp4"
else
    ln "$(readlink -f "$FILE")" "$TMP/library/feature.mp4" 2>/dev/null || cp "$FILE" "$TMP/library/feature.mp4"
fi
FILE=$TMP/library/feature.mp4
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x180:rate=24:duration=600 -f lavfi -i sine=duration=600 \
    -c:v libx264 -preset ultrafast -c:a aac "$TMP/library/small.mkv"
cat "$FILE" > /dev/null

SORVANE_NETWORK_ADDR=127.0.0.1:18083 SORVANE_NETWORK_DATA=$TMP/data SORVANE_NETWORK_LIBRARY=$TMP/library \
    SORVANE_NETWORK_CACHE=$TMP/cache SORVANE_NETWORK_REMOTE_GATEWAY=launcher "$SERVER" 2> "$TMP/server.log" &
SERVER_PID=$!
PIDS+=($SERVER_PID)
for _ in $(seq 100); do curl -s -o /dev/null http://127.0.0.1:18083/api/v1/health && break; sleep 0.1; done
curl -s -o /dev/null -X POST http://127.0.0.1:18083/api/v1/library/scan
ID=$(sqlite3 "$TMP/data/sorvane-network.db" "SELECT id FROM media WHERE path='$FILE'")
SMALL=$(sqlite3 "$TMP/data/sorvane-network.db" "SELECT id FROM media WHERE path='$TMP/library/small.mkv'")
[ -n "$ID" ] && [ -n "$SMALL" ] || { echo "the scan did not catalogue the clips" >&2; exit 1; }

running() { curl -s http://127.0.0.1:18083/api/v1/activity/transcodes | grep -o '"state":"running"' | wc -l; }
settle() { for _ in $(seq 50); do [ "$(running)" = 0 ] && return; sleep 0.1; done; }

# What the server runs for start_ms=30000 with the default settings and no NVIDIA GPU.
BARE=(ffmpeg -hide_banner -loglevel error -ss 30.000 -i "$FILE" -map 0:v:0 -map '0:a:0?' -c:v libx264 -preset veryfast
      -c:a aac -b:a 192k -ac 2 -ar 48000 -mpegts_flags +resend_headers -muxdelay 0 -muxpreload 0 -f mpegts pipe:1)
for _ in 1 2 3 4 5 6 7; do
    python3 bench/first_byte.py cmd -- "${BARE[@]}" >> "$TMP/bare.ttfb"
    python3 bench/first_byte.py url "http://127.0.0.1:18083/api/v1/transcode/$ID?start_ms=30000" >> "$TMP/server.ttfb"
    settle
done
BARE_MS=$(median < "$TMP/bare.ttfb")
SERVER_MS=$(median < "$TMP/server.ttfb")
printf 'time to first byte: bare ffmpeg %.1f ms, server %.1f ms, difference %+.1f ms (runs: bare %s; server %s)\n' \
    "$BARE_MS" "$SERVER_MS" "$(awk -v a="$SERVER_MS" -v b="$BARE_MS" 'BEGIN { print a - b }')" \
    "$(paste -sd' ' "$TMP/bare.ttfb")" "$(paste -sd' ' "$TMP/server.ttfb")"

rss() { awk '/^VmRSS/ { print $2 / 1024 }' /proc/$SERVER_PID/status; }
RSS_IDLE=$(rss)
CLIENTS=()
for _ in $(seq 32); do
    curl -s -o /dev/null --limit-rate 64K --max-time 20 "http://127.0.0.1:18083/api/v1/transcode/$SMALL" &
    CLIENTS+=($!)
done
PEAK=0
for _ in $(seq 50); do
    PEAK=$(awk -v a="$PEAK" -v b="$(rss)" 'BEGIN { print (b > a) ? b : a }')
    sleep 0.2
done
STREAMS=$(running)
for p in "${CLIENTS[@]}"; do kill "$p" 2>/dev/null || true; done
wait "${CLIENTS[@]}" 2>/dev/null || true
settle
printf 'server RSS: idle %.1f MiB, peak with 32 transcodes streaming %.1f MiB (%s sessions running at the end), after %.1f MiB\n' \
    "$RSS_IDLE" "$PEAK" "$STREAMS" "$(rss)"
