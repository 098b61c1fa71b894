#!/usr/bin/env bash
# Makes the H.264 streams that the simulated phone sends, with ffmpeg and libx264:
# Annex-B, one slice per frame, no B-frames, SPS/PPS in front of each IDR, no SEI.
#
#   make-streams.sh DIR [--bench]
#
#   red-320x640.h264    solid red, portrait (60 frames)
#   red-640x320.h264    the same turned to landscape (the rotated variant)
#   bars-640x360.h264   colour bars, landscape; 360 is cropped from 368 coded lines
#   bars-650x360.h264   colour bars with an odd chroma width (325)
#   bars-360x640.h264   colour bars turned to portrait (the rotated variant of bars-640x360)
#   --bench: also bench-1080x2340.h264, a moving test picture of 600 frames
#
# Files already made by this version of the script are kept, so tests may call it every run;
# each file is written under a temporary name and renamed, so parallel callers are safe.
set -eu

usage() { echo "usage: $0 DIR [--bench]" >&2; exit 2; }
[ $# -ge 1 ] || usage
dir=$1
shift
bench=0
for arg in "$@"; do
    case "$arg" in
        --bench) bench=1 ;;
        *) usage ;;
    esac
done

command -v ffmpeg >/dev/null || { echo "$0: ffmpeg is missing" >&2; exit 1; }
ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264 \
    || { echo "$0: ffmpeg has no libx264 encoder" >&2; exit 1; }

mkdir -p "$dir"
# A change to this script makes every file again.
stamp=$(sha256sum "$0" | cut -c1-16)

# encode NAME FRAMES LAVFI-SOURCE [extra filter]
encode() {
    local name=$1 frames=$2 source=$3 filter=${4:-}
    local out="$dir/$name" tmp="$dir/.$name.$$.tmp"
    if [ -s "$out" ] && [ "$(cat "$out.stamp" 2>/dev/null)" = "$stamp" ]; then
        return 0
    fi
    local vf=(-pix_fmt yuv420p)
    [ -n "$filter" ] && vf=(-vf "$filter" -pix_fmt yuv420p)
    # -threads 1 keeps x264 from slicing a frame; filter_units drops x264's version SEI.
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$source" -frames:v "$frames" \
        "${vf[@]}" -c:v libx264 -preset veryfast -profile:v main -bf 0 -g 30 -threads 1 \
        -x264-params "slices=1:repeat-headers=1:scenecut=0" \
        -bsf:v filter_units=remove_types=6 -f h264 "$tmp"
    mv -f "$tmp" "$out"
    echo "$stamp" >"$out.stamp.$$" && mv -f "$out.stamp.$$" "$out.stamp"
}

encode red-320x640.h264 60 "color=c=red:s=320x640:r=30"
encode red-640x320.h264 60 "color=c=red:s=640x320:r=30"
encode bars-640x360.h264 60 "smptebars=s=640x360:r=30"
encode bars-650x360.h264 60 "smptebars=s=650x360:r=30"
encode bars-360x640.h264 60 "smptebars=s=640x360:r=30" "transpose=clock"
if [ "$bench" = 1 ]; then
    encode bench-1080x2340.h264 600 "testsrc2=s=1080x2340:r=30"
fi
