// SPDX-License-Identifier: MIT
// How a late or missed marker is said, the same in the tooltip, the
// accessible name, a notification and the tools' output.
#pragma once

#include <string>

#include "agebook.h"

namespace zemlok::deadline {

// "backup.Grn: missed — written 26 h ago, expected every 24 h": the name as
// it is, bytes; sayLateness is what follows it.
std::string sayOverdue(const Overdue& o);
std::string sayLateness(const Overdue& o);

}  // namespace zemlok::deadline
