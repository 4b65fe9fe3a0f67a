// SPDX-License-Identifier: MIT
// The tag's tooltip: which directory and which marker files stand behind the
// level it shows.
#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "sight.h"
#include "status.h"

// A name from the directory (bytes, not always UTF-8) as readable text: valid
// UTF-8 stays as it is; a byte that is not, and a character that shows as
// nothing, as a blank other than the plain space or as a line break (controls,
// format characters such as bidi overrides, line and paragraph separators,
// no-break and other spaces, invisible fillers such as U+3164), becomes \xNN
// per byte, and a backslash "\\", so that no two names read alike. The
// ellipsis U+2026 is escaped too: shortReadableName's mark is never a name's.
QString readableName(std::string_view bytes);

// readableName, shortened in the middle to 64 columns at most (a wide
// character counts two, an escape four, and none is cut) with an ellipsis
// "…" standing for what was left out, so that the longest name (255 bytes)
// keeps the tooltip well within a small screen.
QString shortReadableName(std::string_view bytes);

// `dir` as the tooltip names it: readableName, with the home directory
// shown as "~".
QString homeAsTilde(const std::string& dir);

// How the tag learns of changes in its directory: from the kernel's notices,
// or by reading it whole once a second where none come (network and FUSE file
// systems, no inotify watch to be had), which is why news there can take up
// to a second, or longer behind a client's cache.
enum class DirReading { Notified, EverySecond };

// The tooltip as plain lines: "No markers in DIR", or "N marker(s) in DIR:"
// (N: names.count) followed by the first ten of names.first (already in
// their order, each as shortReadableName shows it) and "and M more" for the
// rest; a directory read every second says so in a last line.
// DIR is `dir` with the home directory shown as "~".
QString markerToolTip(const std::string& dir, const zemlok::MarkerNames& names,
                      DirReading reading = DirReading::Notified);

// The first line of the tooltip of a tag that cannot see `dir`: what cannot
// be seen, why, and since when (local time), for example "Cannot read
// ~/status: permission denied (since 14:02)".
QString unseenLine(const zemlok::Sight& sight, const std::string& dir);

// `text` as rich text that shows every line as it is, never as markup, and
// never wrapped (a name with "<b>" in it is a name).
QString toolTipHtml(const QString& text);
