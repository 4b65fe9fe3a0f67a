// SPDX-License-Identifier: MIT
// Run mode and names: everything the first command-line argument decides.
// Every decision compares the argument byte for byte (case matters) or tests
// whether it occurs inside a fixed list text; the argument is never trimmed.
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

// Pure part of the derivation, for a given current directory.
Names deriveNames(const std::string& arg, const std::string& curDir);

// Reads the process's current directory and derives the names from it. A
// companion identity ("SWX", "SW1".."SW4") whose current directory has been
// deleted takes the path it was started for instead (an absolute argv[0]
// naming its companion there, else an absolute $PWD): the directory may be
// there again, to be adopted under the owner rule of WorkDir. Throws
// std::system_error when no path can be had.
Names firstShowDerivation(const std::string& arg);

}  // namespace zemlok
