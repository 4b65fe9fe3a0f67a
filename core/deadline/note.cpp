// SPDX-License-Identifier: MIT
#include "note.h"

#include "duration.h"

namespace zemlok::deadline {

// Puts verdict, age and expected interval into one phrase; sayOverdue sets the marker's name
// before it. Whatever is not Missed reads "late".
std::string sayLateness(const Overdue& o) {
    return std::string(o.lateness == Lateness::Missed ? "missed" : "late") + " \u2014 written " + sayDuration(o.age)
           + " ago, expected every " + sayDuration(o.deadline.every);
}

std::string sayOverdue(const Overdue& o) { return o.name + ": " + sayLateness(o); }

}  // namespace zemlok::deadline
