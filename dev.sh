#!/usr/bin/env bash
# One entry for a fresh Debian machine: installs what is missing, builds, then
#   ./dev.sh run [ARG]   starts the tag with ARG (default 04) in the caller's directory;
#                        without any display, a short demonstration that leaves screenshots
#   ./dev.sh test        runs every test (they start their own virtual display)
#   ./dev.sh figures [S] measures cost and reaction time (bench/figures.sh; S idle seconds)
set -euo pipefail
caller_dir=$PWD
src=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${ZEMLOK_BUILD_DIR:-$src/build}

packages=(
  g++ cmake make pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev libjpeg-dev fonts-dejavu-core
  libgtest-dev libbenchmark-dev libx11-dev bindfs
  xvfb xauth xdotool x11-utils imagemagick
  libxcb1-dev libxcb-randr0-dev
  openbox metacity mutter xwayland dbus-daemon wmctrl xterm x11-xserver-utils
  desktop-file-utils man-db dpkg-dev file
  bindfs fuse3 libfuse3-dev
  inotify-tools
)

install_missing() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "dev.sh: installing ${missing[*]}" >&2
  local sudo=()
  ((EUID == 0)) || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)"
}

case ${1:-} in
  test)
    install_missing
    build
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
    ;;
  run)
    install_missing
    build
    if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
      # No desktop here (a server, a container): show the tag at work on a
      # virtual screen and leave pictures of it instead.
      echo "dev.sh: no display; a demonstration on a virtual 1366x768 screen instead" >&2
      exec "$src/tests/with-xvfb.sh" 1366x768 "$src/res/demo.sh" "$build/ui/zemlok" "${2:-04}" "$build/demo"
    fi
    cd "$caller_dir"
    exec "$build/ui/zemlok" "${2:-04}"
    ;;
  figures)
    install_missing
    build
    ZEMLOK_BUILD_DIR=$build exec "$src/bench/figures.sh" "${@:2}"
    ;;
  *)
    echo "usage: ./dev.sh run [ARG] | ./dev.sh test | ./dev.sh figures [IDLE_SECONDS]" >&2
    exit 2
    ;;
esac
