// SPDX-License-Identifier: MIT
// The tag's tooltip: which directory and which marker files stand behind the
// level it shows.
#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "sight.h"

// A name from the directory (bytes, not always UTF-8) as readable text: valid
// UTF-8 stays as it is; a byte that is not, a control or an invisible
// formatting character (bidi overrides included) becomes \xNN per byte, and a
// backslash "\\", so that no two names read alike.
QString readableName(std::string_view bytes);

// How the tag learns of changes in its directory: from the kernel's notices,
// or by reading it whole once a second where none come (network and FUSE file
// systems, no inotify watch to be had), which is why news there can take up
// to a second, or longer behind a client's cache.
enum class DirReading { Notified, EverySecond };

// The tooltip as plain lines: "No markers in DIR", or "N marker(s) in DIR:"
// followed by the first ten of `names` (already in their order) and "and M
// more" for the rest; a directory read every second says so in a last line.
// DIR is `dir` with the home directory shown as "~".
QString markerToolTip(const std::string& dir, const std::vector<std::string>& names,
                      DirReading reading = DirReading::Notified);

// The first line of the tooltip of a tag that cannot see `dir`: what cannot
// be seen, why, and since when (local time), for example "Cannot read
// ~/status: permission denied (since 14:02)".
QString unseenLine(const zemlok::Sight& sight, const std::string& dir);

// `text` as rich text that shows every line as it is, never as markup, and
// never wrapped (a name with "<b>" in it is a name).
QString toolTipHtml(const QString& text);
