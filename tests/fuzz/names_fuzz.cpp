// SPDX-License-Identifier: MIT
// Fuzzes the name rules. Input: a directory listing, names separated by '/'
// (the one byte besides NUL that no name holds).
//  - The level of the listing, folded through markerLevel and outranks as the
//    scan does, is the highest level present by an independent oracle (the
//    C locale's tolower on the extension), in any order of the entries.
//  - ASCII case folding is an equivalence that only touches A-Z: it agrees
//    with the C locale's tolower, and changing any other byte breaks it.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ascii.h"
#include "markers.h"

namespace {

using zemlok::StatusColor;
namespace color = zemlok::color;

constexpr StatusColor kByRank[] = {color::InfoBk, color::Green, color::Warning, color::Alert, color::Failure};

void check(bool ok) {
    if (!ok) std::abort();
}

std::string lowerC(std::string_view s) {
    std::string out;
    for (const char ch : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// 0 nothing, 1 green .. 4 failure: by the text after the last dot only.
int oracleRank(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return 0;
    const std::string ext = lowerC(name.substr(dot + 1));
    if (ext == "flr") return 4;
    if (ext == "red") return 3;
    if (ext == "yel") return 2;
    if (ext == "grn") return 1;
    return 0;
}

StatusColor levelOf(const std::vector<std::string_view>& names, bool reversed) {
    StatusColor c = color::InfoBk;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const StatusColor l = zemlok::markerLevel(names[reversed ? names.size() - 1 - i : i]);
        if (zemlok::outranks(l, c)) c = l;
    }
    return c;
}

bool oracleEqual(std::string_view a, std::string_view b) { return lowerC(a) == lowerC(b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> names;
    for (std::size_t start = 0;;) {
        const std::size_t slash = input.find('/', start);
        names.push_back(input.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }

    int best = 0;
    for (const std::string_view n : names) {
        const int r = oracleRank(n);
        check(zemlok::markerLevel(n) == kByRank[r]);
        if (r > best) best = r;
    }
    check(levelOf(names, false) == kByRank[best]);
    check(levelOf(names, true) == kByRank[best]);

    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const std::string_view a = names[i], b = names[i + 1];
        const bool eq = zemlok::equalIgnoringAsciiCase(a, b);
        check(eq == oracleEqual(a, b));
        check(eq == zemlok::equalIgnoringAsciiCase(b, a));
        check(zemlok::equalIgnoringAsciiCase(a, a));
        // Transitive through the folded form.
        const std::string folded = lowerC(a);
        check(zemlok::equalIgnoringAsciiCase(a, folded));
        check(eq == zemlok::equalIgnoringAsciiCase(folded, b));
    }
    // Only A-Z fold: flipping bit 0x20 of any byte keeps the name equal
    // exactly when the byte is an ASCII letter.
    if (!names.empty()) {
        std::string flipped(names.front());
        for (std::size_t i = 0; i < flipped.size(); ++i) {
            const char orig = flipped[i];
            flipped[i] = static_cast<char>(orig ^ 0x20);
            const bool letter = std::isalpha(static_cast<unsigned char>(orig)) != 0;
            check(zemlok::equalIgnoringAsciiCase(names.front(), flipped) == letter);
            flipped[i] = orig;
        }
    }
    return 0;
}
