// SPDX-License-Identifier: MIT
#include "runmode.h"

#include <string_view>

#include "ascii.h"

namespace zemlok {

namespace {

constexpr std::string_view kCornerList = "01 02 03 04";
constexpr std::string_view kSwitchList = "SWX SW1 SW2 SW3 SW4";

// A non-empty argument occurring anywhere inside the list text (plain
// substring test, case matters).
bool occursIn(std::string_view list, const std::string& arg) {
    return !arg.empty() && list.find(arg) != std::string_view::npos;
}

}  // namespace

bool isCornerMode(const std::string& arg) { return occursIn(kCornerList, arg); }

Corner cornerOf(const std::string& arg) {
    if (arg == "01") return Corner::TopLeft;
    if (arg == "02") return Corner::TopRight;
    if (arg == "03") return Corner::BottomLeft;
    if (arg == "04") return Corner::BottomRight;
    return Corner::None;
}

std::string companionIdentity(const std::string& arg) {
    for (const char* id : {"SWX", "SW1", "SW2", "SW3", "SW4"})
        if (arg == id) return arg;
    return {};
}

std::string Names::title() const { return progName + " 1.0 / " + verDate; }

std::string Names::closeSignal() const { return progName + ".Eop"; }

Names deriveNames(const std::string& arg, const std::string& curDir) {
    Names n;
    n.verDate = "21.03.14";
    n.progName = "ZemLok";
    n.curDir = curDir;
    n.workDir = curDir;
    if (!n.workDir.empty() && n.workDir.back() == '/') n.workDir.pop_back();  // "/" gives ""
    if (occursIn(kSwitchList, arg)) {
        // A third character "X" names the RevEvu companion ("RevEvU");
        // otherwise "DerIr" and the third character, if there is one.
        if (arg.size() >= 3 && arg[2] == 'X')
            n.progName = "RevEvU";
        else
            n.progName = arg.size() >= 3 ? "DerIr" + arg.substr(2, 1) : "DerIr";
    }
    return n;
}

}  // namespace zemlok
