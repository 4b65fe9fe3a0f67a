// SPDX-License-Identifier: MIT
// ASCII case folding: how every name in the shared directory is compared,
// byte for byte otherwise (names need not be valid UTF-8).
#pragma once

#include <string_view>

namespace zemlok {

constexpr char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

}  // namespace zemlok
