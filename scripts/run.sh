#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the server and runs it with its defaults
# (http://localhost:8096/, folders under ~/.local/share/Sorvane Network unless ProgramData is set).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
exec build/server/sorvane-network
