#!/usr/bin/env bash
# Runs one test in a sealed environment:
#  - a private HOME / XDG tree, so no test reads or writes the user's real settings;
#  - offscreen widgets and Qt's own (generic) dialogs;
#  - --netns: a fresh network namespace with only loopback up (and a pid namespace with its own
#             /proc);
#  - --lan:   a namespace plus a veth pair to a second namespace for simulated peers
#             (VX_LAN_PEER_NS, VX_LAN_IFACE, VX_LAN_SELF, VX_LAN_PEER are exported);
#  - --xvfb:  a private Xvfb display with Mesa's software GL instead of offscreen;
#  - fails when the output shows a Qt warning that the test did not expect
#    (QTest::ignoreMessage swallows expected ones); --allow-warnings turns that off.
# Usage: run-test.sh [--netns] [--lan] [--xvfb] [--allow-warnings] -- command [args...]
set -u

netns=0 lan=0 xvfb=0 allow=0 inner=0
while [ $# -gt 0 ]; do
    case "$1" in
        --netns) netns=1 ;;
        --lan) lan=1; netns=1 ;;
        --xvfb) xvfb=1 ;;
        --allow-warnings) allow=1 ;;
        --inside-netns) inner=1 ;;
        --) shift; break ;;
        *) echo "run-test.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
[ $# -gt 0 ] || { echo "run-test.sh: no command" >&2; exit 2; }

self=$(readlink -f "$0")
if [ "$netns" = 1 ] && [ "$inner" = 0 ]; then
    flags=(--inside-netns)
    [ "$lan" = 1 ] && flags+=(--lan)
    [ "$xvfb" = 1 ] && flags+=(--xvfb)
    [ "$allow" = 1 ] && flags+=(--allow-warnings)
    # /proc of the new pid namespace, not the machine's: a process looks itself up there by its
    # own pid (the leak checker of sanitizer builds does, and fails on the machine's /proc).
    exec unshare --net --pid --fork --kill-child --mount-proc -- "$self" "${flags[@]}" -- "$@"
fi

work=$(mktemp -d /tmp/vxtest.XXXXXX)
peer_ns=""
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    [ -n "$peer_ns" ] && ip netns del "$peer_ns" 2>/dev/null
    # The ADB road starts an adb server when none answers; one left behind in a test's own
    # namespace would keep that namespace alive for good.
    [ "$inner" = 1 ] && command -v adb >/dev/null && adb kill-server >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ "$inner" = 1 ]; then
    ip link set lo up || { echo "run-test.sh: cannot bring loopback up" >&2; exit 1; }
    if [ "$lan" = 1 ]; then
        # Unique across parallel tests (each test is pid 1 of its own pid namespace).
        peer_ns="vxlan-$(head -c 6 /dev/urandom | od -An -tx1 | tr -d " \n")"
        ip netns add "$peer_ns" || { echo "run-test.sh: cannot create peer namespace" >&2; exit 1; }
        ip netns exec "$peer_ns" ip link set lo up
        ip link add vx0 type veth peer name vx1 netns "$peer_ns" || exit 1
        ip addr add 10.77.77.2/24 dev vx0
        ip link set vx0 up
        ip netns exec "$peer_ns" ip addr add 10.77.77.1/24 dev vx1
        ip netns exec "$peer_ns" ip link set vx1 up
        export VX_LAN_PEER_NS="$peer_ns" VX_LAN_IFACE=vx0 VX_LAN_SELF=10.77.77.2 VX_LAN_PEER=10.77.77.1
    fi
fi

mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
       XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" VX_TEST_TMP="$work"
export QT_QPA_PLATFORMTHEME=generic
# Sanitizer builds: Qt's own one-time platform allocations are not ours to report.
here=$(dirname "$self")
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/lsan.supp:print_suppressions=0}"
unset QT_STYLE_OVERRIDE SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS
# Messages printed outside Qt Test's own logger carry a marker the scan below can find.
export QT_MESSAGE_PATTERN='%{if-warning}VXWARN %{endif}%{if-critical}VXCRIT %{endif}%{if-fatal}VXFATAL %{endif}%{message}'

if [ "$xvfb" = 1 ]; then
    # A server in a pid namespace cannot see the servers of others, so it takes their lock files
    # for stale ones and may pick the same display number; each would then compile its keymap into
    # the same /var/lib/xkb/server-N.xkm at once ("Failed to compile keymap"). The namespace's own
    # mounts give each one a folder of its own.
    [ "$inner" = 1 ] && mount -t tmpfs vxxkb /var/lib/xkb 2>/dev/null
    exec 7<> "$work/displayfd"
    Xvfb -displayfd 7 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        num=$(tr -dc '0-9' < "$work/displayfd")
        [ -n "$num" ] && break
        sleep 0.1
    done
    [ -n "${num:-}" ] || { echo "run-test.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    export DISPLAY=":$num" QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
else
    export QT_QPA_PLATFORM=offscreen
    unset DISPLAY WAYLAND_DISPLAY
fi

"$@" 2>&1 | tee "$work/output.log"
rc=${PIPESTATUS[0]}
if [ "$rc" = 0 ] && [ "$allow" = 0 ]; then
    unexpected=$(grep -E '^(QWARN|QCRITICAL|QFATAL|VXWARN|VXCRIT|VXFATAL)' "$work/output.log")
    if [ -n "$unexpected" ]; then
        echo "run-test.sh: FAIL: unexpected Qt warnings:" >&2
        echo "$unexpected" >&2
        rc=1
    fi
fi
exit "$rc"
