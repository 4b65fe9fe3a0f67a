// SPDX-License-Identifier: MIT
#include "escape.h"

#include <cstdio>

namespace zemlok::feed {

namespace {

// Turns arbitrary bytes into text that a consumer shows as text. printable makes them visible,
// valid UTF-8; jsonString and pangoText then quote that for their own syntax and pass bytes from
// 0x80 up through unchanged, so a name has to go through printable first. Where a value needs both
// quotings, pangoText is applied before jsonString, as the JSON parser undoes its layer first.
void appendHex(std::string& out, unsigned char c) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
}

// The length of the well-formed UTF-8 sequence at the start of `s` (no
// overlong forms, surrogates or values past U+10FFFF), or 0.
std::size_t utf8Length(std::string_view s) {
    // Unsigned, since a plain char may be negative from 0x80 up. `s` must not be empty: the first
    // byte is read before any size check.
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = at(0);
    std::size_t n = 0;
    // The bounds of the second byte alone, narrowed below for four lead bytes. ED A0 80 would be
    // the surrogate U+D800: with ED, hi is 9F, so A0 is refused.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The size is tested first, so a sequence cut off at the end gives 0 and nothing past it is
    // read.
    if (s.size() < n || at(1) < lo || at(1) > hi) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF) return 0;
    return n;
}

}  // namespace

std::string printable(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            appendHex(out, c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t n = utf8Length(bytes.substr(i)); n == 0) {
            // Only this byte is escaped and the scan resumes at the next: E2 82 41 becomes
            // "\xE2\x82A".
            appendHex(out, c);
            ++i;
        } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
            // U+0080..U+009F: C1 controls, which some terminals obey.
            appendHex(out, c);
            appendHex(out, static_cast<unsigned char>(bytes[i + 1]));
            i += 2;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20) {
            char buf[7];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + '"';
}

std::string pangoText(std::string_view text) {
    std::string out;
    // One pass over the input, so the "&" of an entity just written is not escaped again.
    for (const char c : text) switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    return out;
}

}  // namespace zemlok::feed
