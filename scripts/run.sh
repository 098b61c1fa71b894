#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" -DVX_BUILD_TESTS=OFF -DVX_BUILD_BENCH=OFF
exec "${VX_BUILD_DIR:-$root/build}/src/vexorin"
