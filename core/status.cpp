#include "status.h"

#include <string_view>
#include <utility>

#include "ascii.h"
#include "sys.h"

namespace zemlok {

namespace {

// Highest level first: the first that matches wins.
constexpr std::pair<std::string_view, StatusColor> kLevels[] = {
    {"*.Flr", color::Failure},
    {"*.Red", color::Alert},
    {"*.Yel", color::Warning},
    {"*.Grn", color::Green},
};

}  // namespace

bool FindAny(const WorkDir& dir, std::string_view pattern) {
    if (pattern.size() < 2 || pattern[0] != '*' || pattern[1] != '.') return false;
    const std::string_view ext = pattern.substr(2);
    return sys::anyNonDirectory(dir.dir(), [ext](std::string_view name) {
        const auto dot = name.rfind('.');
        return dot != std::string_view::npos && equalIgnoringAsciiCase(name.substr(dot + 1), ext);
    });
}

StatusColor scan(const WorkDir& dir) {
    StatusColor c = color::InfoBk;
    for (const auto& [pattern, level] : kLevels) {
        if (c != color::InfoBk) break;
        if (FindAny(dir, pattern)) c = level;
    }
    if (c == color::InfoBk) c = color::None;
    return c;
}

}  // namespace zemlok
