#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One entry for a fresh Debian machine: each command installs what it needs and
# is missing, builds what it runs (CMakePresets.json: "dev" into build/, "asan"
# into build-asan/; ZEMLOK_BUILD_DIR and ZEMLOK_SANITIZE_BUILD_DIR move them), then
#   ./dev.sh unit        runs the unit tests: no display, no root, seconds (the
#                        tests labelled unit; only their targets are built)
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

# The Debian packages, by what needs them.
# Configuring the tree and building it; the unit tests need nothing more
# (fuse3 and Google Benchmark are optional: without them the tests that need
# them are skipped and scan_bench is not built).
pkgs_build=(g++ cmake make pkg-config qt6-base-dev libgl-dev libjpeg-dev libgtest-dev libx11-dev
  libxcb1-dev libxcb-randr0-dev)
# The window on a virtual screen: window and end-to-end tests, the demonstration;
# the tag read as a screen reader reads it (its tooltip's text, say).
pkgs_window=(qt6-qpa-plugins fonts-dejavu-core xvfb xauth xdotool x11-utils x11-xserver-utils
  imagemagick util-linux passwd procps inotify-tools dbus-daemon at-spi2-core python3-pyatspi python3-dbus python3-gi)
# Directories on FUSE and sshfs, and the test's own stalling file system.
pkgs_shares=(bindfs fuse3 libfuse3-dev openssh-server openssh-client sshfs)
# The real window managers and compositors the tag is tested under, and the
# panels its feeds are tested in.
pkgs_wm=(openbox metacity mutter xwayland dbus-daemon wmctrl xterm i3-wm awesome xfwm4 xfce4-panel
  xfconf kwin-x11 sway grim waybar i3blocks polybar)
# The installed tree and the Debian package, checked as a user gets them.
pkgs_packaging=(desktop-file-utils man-db dpkg-dev file lintian appstream libglib2.0-bin dex)
# The second build: clang with its sanitizer and libFuzzer runtimes.
pkgs_sanitizer=(clang libclang-rt-14-dev)
pkgs_bench=(libbenchmark-dev)
pkgs_lint=(shellcheck)

# install_missing PACKAGE...: apt-get installs those not installed yet.
install_missing() {
  local missing=() p
  local -A installed=()
  # One dpkg-query for all: it names the installed ones, and fails for any it does not know.
  while read -r p; do installed[$p]=1; done < <(
    dpkg-query -W -f='${Status} ${Package}\n' "$@" 2>/dev/null | sed -n 's/^install ok installed //p')
  for p in "$@"; do
    [[ -n ${installed[$p]:-} ]] || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "dev.sh: installing ${missing[*]}" >&2
  local sudo=()
  ((EUID == 0)) || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# build [TARGET...]: configures build/ with the "dev" preset (warnings are
# errors) and builds TARGETs, or everything.
build() {
  local targets=()
  (($# == 0)) || targets=(--target "$@")
  cmake -S "$src" --preset dev -B "$build" >/dev/null
  cmake --build "$build" -j"$(nproc)" "${targets[@]}"
}

# The same sources with clang, AddressSanitizer and UBSan (any finding ends
# the process), plus the libFuzzer targets; no benchmarks: the "asan" preset.
build_sanitized() {
  cmake -S "$src" --preset asan -B "$sanitized" >/dev/null
  cmake --build "$sanitized" -j"$(nproc)"
}

# Leaks that a system library leaves at exit are not ours: the suppressions
# file names that library only. Companions inherit these through the environment.
sanitizer_env() {
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0
  export LSAN_OPTIONS=suppressions=$src/tests/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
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
  # shellcheck disable=SC2016  # for the inner shell to expand
  if ! "${as[@]}" sh -c 'test -r "$1/CTestTestfile.cmake" && test -x "$1/ui/zemlok" && test -r "$2/tests/e2e/lib.sh"' \
    sh "$build" "$src"; then
    echo "dev.sh: $user cannot read $build; building a copy for it in $home" >&2
    tar -C "$src" --exclude=./build --exclude=./build-asan --exclude=./.git -cf - . | (mkdir "$home/src" && tar -C "$home/src" -xf -)
    tree=$home/build
    cmake -S "$home/src" --preset dev -B "$tree" -DZEMLOK_BENCH=OFF >/dev/null
    cmake --build "$tree" -j"$(nproc)" --target zemlok zemlok_core_tests zemlok_probe \
      floodfill_test jpegdecode_test tooltip_test window_test
    chmod -R a+rX "$home/src" "$tree"
  fi
  printf 'subdirs("%s")\n' "$tree" >"$home/ctest/CTestTestfile.cmake"
  echo "dev.sh: unit, window and one end-to-end test as the unprivileged account $user" >&2
  "${as[@]}" ctest --test-dir "$home/ctest" --output-on-failure -j"$(nproc)" -E '^(e2e|load|install|bench|fuzz|lint)\.' || status=1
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
  unit)
    install_missing "${pkgs_build[@]}"
    build zemlok_unit
    # The "unit" test preset's selection, in the build directory given.
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -L '^unit$'
    ;;
  test)
    install_missing "${pkgs_build[@]}" "${pkgs_window[@]}" "${pkgs_shares[@]}" \
      "${pkgs_wm[@]}" "${pkgs_packaging[@]}" "${pkgs_sanitizer[@]}" "${pkgs_bench[@]}" "${pkgs_lint[@]}"
    build
    status=0
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || status=1
    if ((EUID == 0)); then
      unprivileged_tests || status=1
    fi
    build_sanitized
    # The package and install-tree tests check packaging, not code; the load
    # test and the window-manager tests (what the managers do with the window,
    # a minute each at the sanitizer's pace) run once, in the plain build, and
    # so do the lint of the scripts and the marker helper's test (a shell
    # script, minutes of races, the same in any build).
    (sanitizer_env && ctest --test-dir "$sanitized" --output-on-failure -j"$(nproc)" -LE 'install|load|wm|lint|mark') ||
      status=1
    exit "$status"
    ;;
  run)
    install_missing "${pkgs_build[@]}" "${pkgs_window[@]}"
    build zemlok
    if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
      # No desktop here (a server, a container): show the tag at work on a
      # virtual screen and leave pictures of it instead.
      echo "dev.sh: no display; a demonstration on a virtual 1366x768 screen instead" >&2
      exec "$src/tests/with-xvfb.sh" 1366x768 "$src/tools/demo.sh" "$build/ui/zemlok" "${2:-04}" "$build/demo"
    fi
    cd "$caller_dir"
    exec "$build/ui/zemlok" "${2:-04}"
    ;;
  figures)
    install_missing "${pkgs_build[@]}" "${pkgs_window[@]}" "${pkgs_shares[@]}"
    build zemlok pixel_probe qt_floor
    ZEMLOK_BUILD_DIR=$build exec "$src/bench/figures.sh" "${@:2}"
    ;;
  *)
    echo "usage: ./dev.sh unit | ./dev.sh run [ARG] | ./dev.sh test | ./dev.sh figures [IDLE_SECONDS]" >&2
    exit 2
    ;;
esac
