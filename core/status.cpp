#include "status.h"

#include <algorithm>
#include <string_view>

#include "ascii.h"
#include "markers.h"
#include "sys.h"

namespace zemlok {

namespace {

struct Level {
    const char* pattern;
    StatusColor color;
};

// Highest level first: the first that matches wins.
constexpr Level kLevels[] = {
    {"/*.Flr", color::Failure},
    {"/*.Red", color::Alert},
    {"/*.Yel", color::Warning},
    {"/*.Grn", color::Green},
};

}  // namespace

bool FindAny(const std::string& pattern) {
    // Directory part up to the last '/' ("" is the root; no '/' at all is
    // the current directory), then the wildcard part, which must be "*.EXT".
    const auto slash = pattern.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : pattern.substr(0, slash);
    const std::string_view wild =
        slash == std::string::npos ? std::string_view(pattern) : std::string_view(pattern).substr(slash + 1);
    if (wild.size() < 2 || wild[0] != '*' || wild[1] != '.') return false;
    const std::string_view ext = wild.substr(2);
    return sys::anyNonDirectory(dir, [ext](std::string_view name) {
        const auto dot = name.rfind('.');
        return dot != std::string_view::npos && equalIgnoringAsciiCase(name.substr(dot + 1), ext);
    });
}

StatusColor scan(const std::string& workDir) {
    StatusColor c = color::InfoBk;
    for (const Level& level : kLevels) {
        if (c != color::InfoBk) break;
        if (FindAny(workDir + level.pattern)) c = level.color;
    }
    if (c == color::InfoBk) c = color::None;
    return c;
}

std::vector<std::string> markerNames(const std::string& workDir, StatusColor level) {
    // markerLevel gives InfoBk for every name that is no marker; None has no names.
    if (level == color::InfoBk || level == color::None) return {};
    std::vector<std::string> names =
        sys::nonDirectoryNames(workDir, [level](std::string_view name) { return markerLevel(name) == level; });
    // std::string compares as unsigned bytes: the order does not depend on the locale.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zemlok
