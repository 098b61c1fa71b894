#!/usr/bin/env bash
# Installs what is missing, builds in Release and runs the whole test suite with CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VX_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" -DVX_BUILD_TESTS=ON
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
