#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# install.tree: `cmake --install` puts exactly the expected files in place, and
# the desktop entries, the manual page and the README's pictures hold up.
#   install_tree_test.sh BUILD_DIR
set -uo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
# shellcheck source=tests/install/check.sh
source "$(dirname "$0")/check.sh"

cmake --install "$build" --prefix "$root/usr" >"$root/install.log" 2>&1 || {
  cat "$root/install.log" >&2
  exit 1
}
cd "$root/usr" || exit 1

# Path under the prefix, and what file(1) must say of it.
expected=(
  "bin/zemlok                                         ELF .*executable"
  "bin/zemlok-mark                                    POSIX shell script"
  "share/applications/zemlok.desktop                  text"
  "share/icons/hicolor/32x32/apps/zemlok.png          PNG image data, 32 x 32"
  "share/man/man1/zemlok.1.gz                         gzip compressed data, max compression"
  "share/man/man1/zemlok-mark.1.gz                    gzip compressed data, max compression"
  "share/metainfo/org.example.zemlok.metainfo.xml     XML"
  "share/doc/zemlok/copyright                         text"
  "share/doc/zemlok/changelog.gz                      gzip compressed data, max compression"
  "share/doc/zemlok/README.md                         text"
  "share/doc/zemlok/examples/autostart/zemlok-corner-01.desktop  text"
  "share/doc/zemlok/examples/autostart/zemlok-corner-02.desktop  text"
  "share/doc/zemlok/examples/autostart/zemlok-corner-03.desktop  text"
  "share/doc/zemlok/examples/autostart/zemlok-corner-04.desktop  text"
)
for row in "${expected[@]}"; do
  read -r path kind <<<"$row"
  if [[ ! -f $path ]]; then
    fail "missing $path"
  elif ! file -b "$path" | grep -Eq -- "$kind"; then
    fail "$path is $(file -b "$path"), not $kind"
  fi
done
for program in bin/zemlok bin/zemlok-mark; do
  [[ -x $program ]] || fail "$program is not executable"
done

# The README's pictures travel with it, so its links work where it is installed.
pictures=$(grep -o '](docs/[^)]*\.png)' share/doc/zemlok/README.md | sed 's/^](//; s/)$//' | sort -u)
[[ -n $pictures ]] || fail "the README links no pictures"
for picture in $pictures; do
  file -b "share/doc/zemlok/$picture" 2>/dev/null | grep -q '^PNG image' || fail "README picture $picture not installed"
done

# Nothing else: no library, test or stray file of the build.
unexpected=$(find . -type f | sed 's|^\./||' | sort | grep -vxF -f <(
  for row in "${expected[@]}"; do echo "${row%% *}"; done
  for picture in $pictures; do echo "share/doc/zemlok/$picture"; done
))
[[ -z $unexpected ]] || fail "unexpected files installed: $unexpected"

for entry in share/applications/zemlok.desktop share/doc/zemlok/examples/autostart/*.desktop; do
  out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate $entry: $out"
  [[ -z $out ]] || fail "desktop-file-validate $entry warns: $out"
  grep -qx 'Icon=zemlok' "$entry" || fail "$entry does not name the installed icon"
done
# Each start-at-login example runs its own corner in ~/status, as the menu
# entry runs 04 (install.desktop_entries starts them).
for corner in 01 02 03 04; do
  entry=share/doc/zemlok/examples/autostart/zemlok-corner-$corner.desktop
  grep -qx "Exec=sh -c \"mkdir -p -m 700 -- ~/status && cd -- ~/status && exec zemlok $corner\"" "$entry" ||
    fail "$entry does not start corner $corner in ~/status"
done

page=share/man/man1/zemlok.1.gz
warnings=$(MANWIDTH=80 man -l --warnings "$page" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man -l $page warns: $warnings"
rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION 'MODES AND ARGUMENTS' 'MARKER FILES' 'SIGNAL FILES' \
  COMPANIONS MENU ZEMLOK-MARK EXAMPLES 'IF NO TAG APPEARS' FILES 'SEE ALSO'; do
  grep -qx -- "$section" <<<"$rendered" || fail "$page has no section $section"
done
# zemlok-mark's page is zemlok(1), whose section ZEMLOK-MARK describes it.
mark_page=$(cd share/man && MANWIDTH=80 man -l man1/zemlok-mark.1.gz 2>&1)  # .so names a path below the manual's root
[[ $mark_page == "$rendered" ]] || fail "man zemlok-mark does not show zemlok(1): ${mark_page:0:200}"

((failures == 0)) && echo "ok   install tree: ${#expected[@]} files and $(wc -w <<<"$pictures") pictures"
exit $((failures > 0))
