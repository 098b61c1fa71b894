#!/usr/bin/env bash
# Runs a private PulseAudio server for one test: a null sink "vxnull" at 48000 Hz (its monitor
# source "vxnull.monitor" records what is played) behind a unix socket in <dir>. Nothing of the
# user's own sound setup is read or touched, and it works as root (tests in containers) and as
# a normal user (CI).
# Prints "PULSE_SERVER=unix:<dir>/native" once the server answers, then runs until it gets
# SIGTERM or SIGINT or its parent process ends, and stops the server with it.
# Usage: pulse-null.sh <dir>
set -u
[ $# -eq 1 ] || { echo "usage: pulse-null.sh <dir>" >&2; exit 2; }
parent=$PPID
dir=$(mkdir -p "$1" && cd "$1" && pwd) || exit 1
mkdir -p "$dir/runtime" "$dir/state" "$dir/home" || exit 1
chmod 700 "$dir/runtime"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home/.config" \
       PULSE_RUNTIME_PATH="$dir/runtime/pulse" PULSE_STATE_PATH="$dir/state"
unset PULSE_SERVER PULSE_SINK PULSE_SOURCE DBUS_SESSION_BUS_ADDRESS DISPLAY
socket="$dir/native"
server="unix:$socket"

# -n: no default script, so only the two modules below exist (no real devices, no suspend on
# idle, no D-Bus). Anonymous access on the private socket spares the cookie set-up. Without
# rewinds, the monitor records exactly what was played: after an underrun the server would
# otherwise render part of the stream a second time, and the monitor would keep both passes.
pulseaudio --daemonize=no --system=no -n --exit-idle-time=-1 --use-pid-file=no \
    --disable-shm=yes --realtime=no --high-priority=no \
    --log-target="file:$dir/pulse.log" --log-level=notice \
    --load="module-null-sink sink_name=vxnull rate=48000 channels=2 format=s16le norewinds=1" \
    --load="module-native-protocol-unix socket=$socket auth-anonymous=1" &
pid=$!
clock=""
nap=""
stop() {
    [ -n "$clock" ] && kill -TERM "$clock" 2>/dev/null
    [ -n "$nap" ] && kill -TERM "$nap" 2>/dev/null
    kill -TERM "$pid" 2>/dev/null
    wait 2>/dev/null
}
trap 'stop; exit 0' TERM INT
trap stop EXIT

for _ in $(seq 100); do
    if PULSE_SERVER="$server" pactl info >/dev/null 2>&1; then
        # An idle null sink renders in 2-second blocks and runs up to that far ahead of real
        # time, so a stream that starts then is not played for as long. A reader of its monitor
        # that asks for 10 ms keeps it ticking in small blocks, as a sound card does; suspending
        # and resuming the sink once the reader is on brings its clock back to now.
        export PULSE_SERVER="$server"
        parec -d vxnull.monitor --raw --latency-msec=10 >/dev/null &
        clock=$!
        for _ in $(seq 50); do
            [ -n "$(pactl list short source-outputs)" ] && break
            sleep 0.1
        done
        pactl suspend-sink vxnull 1 && pactl suspend-sink vxnull 0 || exit 1
        echo "PULSE_SERVER=$server"
        # Until told to stop, or until the test that started it is gone (killed on a time-out).
        while kill -0 "$parent" 2>/dev/null && kill -0 "$pid" 2>/dev/null; do
            sleep 1 &
            nap=$!
            wait "$nap"
        done
        exit 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "pulse-null.sh: pulseaudio did not start:" >&2
        cat "$dir/pulse.log" >&2
        exit 1
    fi
    sleep 0.1
done
echo "pulse-null.sh: pulseaudio did not answer within 10 s" >&2
exit 1
