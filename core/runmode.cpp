// SPDX-License-Identifier: MIT
#include "runmode.h"

#include <string_view>
#include <system_error>

#include "ascii.h"
#include "sys.h"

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

namespace {

// The directory a companion instance was started for, once that directory
// has been deleted (the process can no longer ask for its current
// directory's path): a hand-over starts it as "<directory>/<companion>", and
// a script companion that runs zemlok passes on the starter's $PWD. Only the
// starter, never the directory's content, gives the path; the directory
// found there is adopted only when it has the deleted one's owner. "" when
// neither names one.
std::string pathStartedFor(const Names& names) {
    const std::string argv0 = sys::invocationName();
    const std::size_t slash = argv0.rfind('/');
    if (!argv0.empty() && argv0.front() == '/'
        && equalIgnoringAsciiCase(std::string_view(argv0).substr(slash + 1), names.progName + ".Exe"))
        return slash == 0 ? "/" : argv0.substr(0, slash);
    const std::string pwd = sys::environmentValue("PWD");
    return !pwd.empty() && pwd.front() == '/' ? pwd : std::string();
}

}  // namespace

Names firstShowDerivation(const std::string& arg) {
    try {
        return deriveNames(arg, sys::currentDir());
    } catch (const std::system_error& e) {
        if (e.code() != std::errc::no_such_file_or_directory || companionIdentity(arg).empty()) throw;
        const std::string path = pathStartedFor(deriveNames(arg, "/"));
        if (path.empty()) throw;
        return deriveNames(arg, path);
    }
}

}  // namespace zemlok
