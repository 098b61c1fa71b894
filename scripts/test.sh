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
# Most tests spend their time waiting on peers, timers and child programs, not computing: twice as
# many run at once as there are cores (the fuzz build and runs, which compute, count double). A
# sanitizer build computes several times more in every test, and its timing checks need the
# cores: one test per core there.
jobs=$((2 * $(nproc)))
grep -q '^VX_SANITIZE:BOOL=ON$' CMakeCache.txt && jobs=$(nproc)
ctest --output-on-failure -j "$jobs" "$@"
