// SPDX-License-Identifier: MIT
#include "markers.h"

#include "ascii.h"

namespace zemlok {

namespace {

// Maps a marker name to its level by looking up the text after its last dot in a small table,
// falling back to color::InfoBk.
struct Extension {
    std::string_view text;
    StatusColor level;
};

constexpr Extension kExtensions[] = {
    {"Flr", color::Failure},
    {"Red", color::Alert},
    {"Yel", color::Warning},
    {"Grn", color::Green},
};

}  // namespace

StatusColor markerLevel(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return color::InfoBk;
    // For a name that ends in its dot this is empty, not out of range.
    const std::string_view ext = name.substr(dot + 1);
    for (const Extension& e : kExtensions)
        if (equalIgnoringAsciiCase(ext, e.text)) return e.level;
    return color::InfoBk;
}

}  // namespace zemlok
