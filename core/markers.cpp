// SPDX-License-Identifier: MIT
#include "markers.h"

#include "ascii.h"

namespace zemlok {

namespace {

struct Level {
    std::string_view extension;
    StatusColor color;
};

// Highest level first.
constexpr Level kLevels[] = {
    {"Flr", color::Failure},
    {"Red", color::Alert},
    {"Yel", color::Warning},
    {"Grn", color::Green},
};

int rank(StatusColor c) {
    for (int i = 0; i < 4; ++i)
        if (kLevels[i].color == c) return 4 - i;
    return 0;
}

}  // namespace

StatusColor markerLevel(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return color::InfoBk;
    const std::string_view ext = name.substr(dot + 1);
    for (const Level& level : kLevels)
        if (equalIgnoringAsciiCase(ext, level.extension)) return level.color;
    return color::InfoBk;
}

bool outranks(StatusColor level, StatusColor current) { return rank(level) > rank(current); }

}  // namespace zemlok
