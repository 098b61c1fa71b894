#!/usr/bin/env bash
# Installs the Debian 12 packages the program and its tests need, only those that are missing.
set -euo pipefail

packages=(
    # build
    cmake g++ make ninja-build pkg-config
    qtbase5-dev qtbase5-dev-tools qtmultimedia5-dev libqt5opengl5-dev libqt5multimedia5-plugins
    libprotobuf-dev protobuf-compiler
    libavcodec-dev libavutil-dev libswscale-dev libavformat-dev
    libqrcodegencpp-dev bison flex
    # run time: the adb server and fastboot
    adb fastboot
    # tests: displays, GL, sound, network namespaces, stream making, fuzzing
    xvfb xauth x11-utils libgl1-mesa-dri libglx-mesa0 xdotool libxcb1-dev
    pulseaudio pulseaudio-utils ffmpeg iproute2 util-linux python3
    clang libclang-rt-14-dev
    zbar-tools python3-pyftpdlib
    # a stuck program under test shows its stacks and log
    gdb
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
