// SPDX-License-Identifier: MIT
// Which markers are late or missed, as the tooltip, the accessible name and
// a notification say it.
#pragma once

#include <QString>
#include <cstddef>
#include <vector>

#include "deadline/agebook.h"

// One line for each of the first `first` markers, "backup.Grn: missed —
// written 26 h ago, expected every 24 h" (the name as shortReadableName
// shows it), and "and N more late or missed" for the rest; "" for none.
QString overdueLines(const std::vector<zemlok::deadline::Overdue>& overdue, std::size_t first);

// `lines` (a tooltip's) with the overdue lines `late` first, when any.
QString withOverdue(const QString& late, const QString& lines);
