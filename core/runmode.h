// SPDX-License-Identifier: MIT
// Run mode and names: everything the first command-line argument decides.
// Every decision compares the argument byte for byte (case matters) or tests
// whether it occurs inside a fixed list text; the argument is never trimmed.
// Pure: nothing here asks the system anything.
#pragma once

#include <string>

namespace zemlok {

enum class Corner { None, TopLeft, TopRight, BottomLeft, BottomRight };

// Corner mode: a non-empty argument that occurs anywhere inside "01 02 03 04".
// Everything else, the empty argument included, is switch mode.
bool isCornerMode(const std::string& arg);

// "01".."04" exactly; any other argument has no corner.
Corner cornerOf(const std::string& arg);

// "SWX", "SW1".."SW4" exactly; any other argument gives the empty string.
std::string companionIdentity(const std::string& arg);

// Names fixed at the first show of the window.
struct Names {
    std::string verDate;              // "21.03.14"
    std::string progName;             // "ZemLok", "RevEvU", "DerIr1".. or "DerIr"
    std::string curDir;               // as the process reported it
    std::string workDir;              // curDir less one trailing '/'; "" for the root
    std::string title() const;        // progName + " 1.0 / " + verDate
    std::string closeSignal() const;  // progName + ".Eop"
};

// The derivation for a given current directory; workdirname.h asks the
// process which one that is.
Names deriveNames(const std::string& arg, const std::string& curDir);

}  // namespace zemlok
