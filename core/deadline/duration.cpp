// SPDX-License-Identifier: MIT
#include "duration.h"

#include <charconv>

namespace zemlok::deadline {

namespace {

// Reads a duration from text, bounded by kLongest, and says one back in a single unit, rounded
// down.
constexpr std::chrono::seconds kLongest = std::chrono::hours(24 * 366 * 10);

}  // namespace

std::optional<std::chrono::seconds> parseDuration(std::string_view text) {
    // One digit and a unit at least, so digits.front() below has a character to read.
    if (text.size() < 2) return std::nullopt;
    const char unit = text.back();
    const std::string_view digits = text.substr(0, text.size() - 1);
    long long n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // from_chars takes a leading '-': a sign is no duration either.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.front() == '-' || n <= 0)
        return std::nullopt;
    long long perUnit = 0;
    switch (unit) {
        case 's': perUnit = 1; break;
        case 'm': perUnit = 60; break;
        case 'h': perUnit = 3600; break;
        case 'd': perUnit = 86400; break;
        default: return std::nullopt;
    }
    // Dividing the limit instead of multiplying n keeps the check itself from overflowing: for 'd'
    // the quotient is 3660, so 3660d passes and 3661d fails.
    if (n > kLongest.count() / perUnit) return std::nullopt;
    return std::chrono::seconds(n * perUnit);
}

std::string sayDuration(std::chrono::nanoseconds d) {
    const long long s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    // A unit is used from two of it upwards: 119 s stays in seconds, 120 s becomes 2 min. A
    // negative duration reads "0 s".
    if (s < 120) return std::to_string(s < 0 ? 0 : s) + " s";
    if (s < 2 * 3600) return std::to_string(s / 60) + " min";
    if (s < 2 * 86400) return std::to_string(s / 3600) + " h";
    return std::to_string(s / 86400) + " d";
}

}  // namespace zemlok::deadline
