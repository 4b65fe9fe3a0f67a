#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One entry for a fresh Debian machine: installs what is missing, builds, then
#   ./dev.sh run [ARG]   starts the tag with ARG (default 04) in the caller's directory;
#                        without any display, a short demonstration that leaves screenshots
#   ./dev.sh test        runs every test (they start their own virtual display); as
#                        root, also the unit and window tests and one end-to-end test
#                        as a throwaway unprivileged account; then builds again with
#                        clang and AddressSanitizer + UBSan into build-asan and runs
#                        the unit, window, end-to-end and fuzz tests there
#   ./dev.sh figures [S] measures cost and reaction time (bench/figures.sh; S idle seconds)
set -euo pipefail
caller_dir=$PWD
src=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${ZEMLOK_BUILD_DIR:-$src/build}
sanitized=${ZEMLOK_SANITIZE_BUILD_DIR:-$src/build-asan}

packages=(
  g++ cmake make pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev libjpeg-dev fonts-dejavu-core
  libgtest-dev libbenchmark-dev libx11-dev
  xvfb xauth xdotool x11-utils imagemagick
  libxcb1-dev libxcb-randr0-dev
  openbox metacity mutter xwayland dbus-daemon wmctrl xterm x11-xserver-utils
  i3-wm awesome xfwm4 xfce4-panel xfconf kwin-x11 sway grim
  desktop-file-utils man-db dpkg-dev file lintian appstream
  clang libclang-rt-14-dev
  util-linux passwd procps
  bindfs fuse3 libfuse3-dev openssh-server openssh-client sshfs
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

# The same sources with clang, AddressSanitizer and UBSan (any finding ends
# the process), plus the libFuzzer targets; no benchmarks.
build_sanitized() {
  cmake -S "$src" -B "$sanitized" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DZEMLOK_SANITIZE=ON -DZEMLOK_FUZZ=ON -DZEMLOK_BENCH=OFF >/dev/null
  cmake --build "$sanitized" -j"$(nproc)"
}

# Leaks that a system library leaves at exit are not ours: the suppressions
# file names that library only. Companions inherit these through the environment.
sanitizer_env() {
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0
  export LSAN_OPTIONS=suppressions=$src/tests/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # Instrumented instances start and paint slower: the end-to-end waits stretch.
  export ZEMLOK_TIME_SCALE=3
}

# What a contributor runs without sudo must pass without root, and the tests
# that need root must skip cleanly there: as root, the unit and window tests
# and one end-to-end test run again as a throwaway account (made here,
# removed afterwards). ctest keeps its records in a directory of that
# account's that points at the build; where the account cannot read the
# build (a tree under a private home), a copy of the sources is built for it.
unprivileged_tests() {
  local user=zemlok-ci-$$ home tree=$build status=0 as
  useradd --system --no-create-home --shell /usr/sbin/nologin --user-group "$user"
  home=$(mktemp -d)
  # Interrupted or failed half-way: no account and no files left.
  # shellcheck disable=SC2064  # the names are fixed now
  trap "userdel '$user' 2>/dev/null; rm -rf '$home'" EXIT
  chmod 755 "$home"
  mkdir "$home/ctest"
  chown "$user:" "$home" "$home/ctest"
  as=(setpriv --reuid="$user" --regid="$user" --init-groups
    env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8)
  if ! "${as[@]}" sh -c 'test -r "$1/CTestTestfile.cmake" && test -x "$1/ui/zemlok" && test -r "$2/tests/e2e/lib.sh"' \
    sh "$build" "$src"; then
    echo "dev.sh: $user cannot read $build; building a copy for it in $home" >&2
    tar -C "$src" --exclude=./build --exclude=./build-asan --exclude=./.git -cf - . | (mkdir "$home/src" && tar -C "$home/src" -xf -)
    tree=$home/build
    cmake -S "$home/src" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMLOK_BENCH=OFF >/dev/null
    cmake --build "$tree" -j"$(nproc)" --target zemlok zemlok_core_tests zemlok_probe \
      floodfill_test jpegdecode_test tooltip_test window_test
    chmod -R a+rX "$home/src" "$tree"
  fi
  printf 'subdirs("%s")\n' "$tree" >"$home/ctest/CTestTestfile.cmake"
  echo "dev.sh: unit, window and one end-to-end test as the unprivileged account $user" >&2
  "${as[@]}" ctest --test-dir "$home/ctest" --output-on-failure -j"$(nproc)" -E '^(e2e|load|install|bench|fuzz)\.' || status=1
  "${as[@]}" ctest --test-dir "$home/ctest" --output-on-failure -R '^e2e\.corner_follows_markers$' || status=1
  # A process of the account still running is one a test left behind. Zombies
  # are not: orphans go to PID 1, and a container's first process may never
  # reap them.
  if pgrep -r R,S,D,T,t,I -u "$user" >/dev/null; then
    echo "dev.sh: processes left behind by the tests as $user:" >&2
    ps -o pid=,args= -u "$user" >&2
    pkill -KILL -u "$user" || true
    sleep 1
    status=1
  fi
  userdel "$user" 2>/dev/null || userdel -f "$user"
  rm -rf "$home"
  trap - EXIT
  return "$status"
}

case ${1:-} in
  test)
    install_missing
    build
    status=0
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || status=1
    if ((EUID == 0)); then
      unprivileged_tests || status=1
    fi
    build_sanitized
    # The package and install-tree tests check packaging, not code; the load
    # test and the window-manager tests (what the managers do with the window,
    # a minute each at the sanitizer's pace) run once, in the plain build.
    (sanitizer_env && ctest --test-dir "$sanitized" --output-on-failure -j"$(nproc)" -LE 'install|load|wm') || status=1
    exit "$status"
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
