#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running the server needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi

packages=(
    # build
    build-essential cmake pkg-config clang-format
    libboost1.81-dev libboost-url1.81-dev
    nlohmann-json3-dev libsqlite3-dev libcurl4-openssl-dev libssl-dev
    libre2-dev libutf8proc-dev libsmbclient-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    media-types   # /etc/mime.types, the extension table of the file responder
    # runtime tools the server starts
    ffmpeg yt-dlp
    # tests and benchmarks
    curl sqlite3 python3 samba smbclient nginx wrk hyperfine openssl
    # browser tests
    chromium
)
# The machine may carry its own Node.js build with npm inside; Debian's only when there is none.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    $SUDO apt-get update -qq
    # Package installs may try to start system services (nginx, samba); tests start their own.
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
