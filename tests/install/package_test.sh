#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# install.package: the Debian package that cpack builds declares what it needs,
# passes lintian and the AppStream validation, and, unpacked into a temporary
# root (never installed), runs and puts the tag in its corner.
#   package_test.sh BUILD_DIR WITH_XVFB
set -uo pipefail

# Runs on the private screen: the unpacked program as tag "04" in an empty
# marker directory must stand at its default size in the bottom-right corner,
# and end with status 0 on the common close signal.
if [[ ${1:-} == --on-screen ]]; then
  zemlok=$2 markers=$3
  (cd "$markers" && exec "$zemlok" 04) &
  pid=$!
  want="204x136+1162+632"  # 1366x768 screen: a tenth of its width high, half as wide again
  seen=''
  for _ in $(seq 150); do
    for id in $(xdotool search --onlyvisible --name '^Zem-Lok\(s\)$' 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$id")"
      seen="${WIDTH}x$HEIGHT+$X+$Y"
      [[ $seen == "$want" ]] && break 2
    done
    kill -0 "$pid" 2>/dev/null || { echo "FAIL the unpacked zemlok ended before its tag showed" >&2; exit 1; }
    sleep 0.1
  done
  [[ $seen == "$want" ]] || { echo "FAIL the tag stands at ${seen:-nowhere}, not $want" >&2; kill "$pid"; exit 1; }
  : >"$markers/ZemLok.Eop"
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && { echo "FAIL the tag did not end on ZemLok.Eop" >&2; kill "$pid"; exit 1; }
  wait "$pid" || { echo "FAIL the tag ended with status $?" >&2; exit 1; }
  echo "ok   unpacked zemlok 04: tag at $seen, ended on ZemLok.Eop"
  exit 0
fi

build=$1 with_xvfb=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=tests/install/check.sh
source "$(dirname "$0")/check.sh"

(cd "$build" && cpack -G DEB -B "$tmp/out") >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log" >&2
  exit 1
}
debs=("$tmp"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL cpack made ${debs[*]}, not one .deb" >&2; exit 1; }
deb=${debs[0]}
[[ $(basename "$deb") == zemlok_1.0_*.deb ]] || fail "package file is named $(basename "$deb")"

# Control field, and the ERE its value must match.
fields=(
  "Package      ^zemlok$"
  "Version      ^1\.0$"
  "Section      ^x11$"
  "Maintainer   .+<.+@.+>"
  "Description  ."
  "Depends      (^|, )libqt6widgets6( |,|$)"
  "Depends      (^|, )libqt6gui6( |,|$)"
  "Depends      (^|, )libjpeg62-turbo( |,|$)"
  "Depends      (^|, )qt6-qpa-plugins( |,|$)"
)
for row in "${fields[@]}"; do
  read -r field re <<<"$row"
  value=$(dpkg-deb -f "$deb" "$field")
  grep -Eq -- "$re" <<<"$value" || fail "control field $field is '$value', which does not match /$re/"
done

# What a distribution checks first: lintian finds no error and no warning
# (informational tags are shown, not failed on).
if command -v lintian >/dev/null; then
  status=0
  lint=$(lintian --fail-on error,warning --display-info "$deb" 2>&1) || status=$?
  lint=$(grep -v '^running with root privileges is not recommended!$' <<<"$lint")
  if ((status != 0)) || grep -q '^[EW]: ' <<<"$lint"; then
    fail "lintian (status $status): $lint"
  else
    echo "ok   lintian: no error or warning${lint:+; shown for information:}"
    # shellcheck disable=SC2001  # every line indented, the first too
    [[ -z $lint ]] || sed 's/^/       /' <<<"$lint"
  fi
else
  fail "lintian is not installed (./dev.sh installs it)"
fi

dpkg-deb -x "$deb" "$tmp/root"

# The AppStream metadata, strictly valid where the package puts it, with the
# desktop entry it names beside it; and that entry clean too.
if command -v appstreamcli >/dev/null; then
  metainfo=("$tmp"/root/usr/share/metainfo/*.metainfo.xml)
  if [[ ! -f ${metainfo[0]} ]]; then
    fail "the package holds no usr/share/metainfo/*.metainfo.xml"
  elif ! out=$(appstreamcli validate-tree --pedantic --strict --no-net "$tmp/root" 2>&1) ||
    ! grep -qx '✔ Validation was successful.' <<<"$out" || (($(wc -l <<<"$out") != 1)); then
    fail "appstreamcli validate-tree --pedantic --strict: $out"
  else
    launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "${metainfo[0]}")
    [[ -f $tmp/root/usr/share/applications/$launchable ]] ||
      fail "the metadata launches '$launchable', which the package does not hold"
    while read -r binary; do
      [[ -x $tmp/root/usr/bin/$binary ]] || fail "the metadata provides $binary, which the package does not hold"
    done < <(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "${metainfo[0]}")
    echo "ok   AppStream metadata ${metainfo[0]##*/}: valid, launches $launchable"
  fi
else
  fail "appstreamcli is not installed (./dev.sh installs appstream)"
fi
for entry in "$tmp"/root/usr/share/applications/*.desktop; do
  out=$(desktop-file-validate "$entry" 2>&1) && [[ -z $out ]] || fail "desktop-file-validate ${entry##*/}: $out"
done
zemlok=$tmp/root/usr/bin/zemlok
[[ -x $zemlok ]] || { echo "FAIL the package holds no usr/bin/zemlok" >&2; exit 1; }
# The marker helper works from where the package puts it.
mark=$tmp/root/usr/bin/zemlok-mark
mkdir "$tmp/status"
if [[ -x $mark ]] && "$mark" "$tmp/status" job Red && [[ -f $tmp/status/job.Red ]]; then
  echo "ok   unpacked zemlok-mark sets a marker"
else
  fail "the package holds no working usr/bin/zemlok-mark"
fi
mkdir "$tmp/markers"
"$with_xvfb" 1366x768 "$0" --on-screen "$zemlok" "$tmp/markers" || failures=$((failures + 1))

exit $((failures > 0))
