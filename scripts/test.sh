#!/usr/bin/env bash
# Installs what is missing, builds in Release and runs the whole test suite with CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VX_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
# Extra CMake options (for example -DVX_SANITIZE=ON) come in VX_CMAKE_ARGS; arguments go to ctest.
# shellcheck disable=SC2086
"$root/scripts/build.sh" -DVX_BUILD_TESTS=ON ${VX_CMAKE_ARGS:-}
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
