#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one of them for a bounded time.
#
#   run-fuzz.sh <build-dir> build                 configure (first time) and build only
#   run-fuzz.sh <build-dir> <target> <seconds>    build if needed, then fuzz <target>
#
# The committed seeds under corpus/<target>/ are copied into <build-dir>, so the fuzzer's
# growing corpus never touches the source tree. Exits non-zero on any finding (crash, leak,
# timeout, out-of-memory, sanitizer report); the reproducer lands in <build-dir>/artifacts/.
set -euo pipefail

usage() {
    echo "usage: $0 <build-dir> build | $0 <build-dir> <target> <seconds>" >&2
    exit 2
}

[ $# -ge 2 ] || usage
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$1"
build=$(cd "$1" && pwd)
target=$2

build_fuzzers() {
    local cc cxx
    cc=$(command -v clang || true)
    cxx=$(command -v clang++ || true)
    if [ -z "$cc" ] || [ -z "$cxx" ]; then
        echo "run-fuzz: clang/clang++ not found; the fuzzers need clang with libFuzzer" >&2
        exit 1
    fi
    # The ctest entries may start together; one builds while the others wait.
    exec 9>"$build/.build.lock"
    flock 9
    if [ ! -f "$build/CMakeCache.txt" ]; then
        local generator=()
        command -v ninja >/dev/null && generator=(-G Ninja)
        CC=$cc CXX=$cxx cmake -S "$here/project" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=
    fi
    cmake --build "$build" --parallel "$(nproc)"
    flock -u 9
    exec 9>&-
}

build_fuzzers
if [ "$target" = build ]; then
    exit 0
fi

[ $# -eq 3 ] || usage
seconds=$3
binary="$build/$target"
seeds="$here/corpus/$target"
if [ ! -x "$binary" ] || [ ! -d "$seeds" ]; then
    echo "run-fuzz: unknown target '$target'" >&2
    exit 2
fi

corpus="$build/corpus/$target"
artifacts="$build/artifacts"
mkdir -p "$corpus" "$artifacts"
cp -f "$seeds"/* "$corpus"/

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

log="$build/$target.log"
stamp="$build/.$target.started"
touch "$stamp"
set +e
# -malloc_limit_mb: no single allocation may come near the 2 GiB a hostile length could ask for;
# the largest legitimate one is a 16 MiB video payload.
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 \
    -artifact_prefix="$artifacts/$target-" -print_final_stats=1 "$corpus" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e

# A sanitizer report that somehow did not end the process still counts as a finding.
if [ "$status" -eq 0 ] && grep -qE '^==[0-9]+==ERROR|runtime error:|WARNING: .*Sanitizer' "$log"; then
    status=1
fi
if [ "$status" -ne 0 ]; then
    echo "run-fuzz: $target found a problem (exit $status); reproducers in $artifacts:" >&2
    find "$artifacts" -name "$target-*" -newer "$stamp" >&2 || true
    echo "run-fuzz: reproduce with: $binary <reproducer>" >&2
fi
exit "$status"
