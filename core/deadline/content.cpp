// SPDX-License-Identifier: MIT
#include "content.h"

#include <algorithm>

#include "duration.h"

namespace zemlok::deadline {

namespace {

// Splits a marker's head into words and builds its deadline from them: forEachWord hands each word
// to parseContent, which takes values out with valueOf and reads them with parseDuration.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

template <class Fn>
void forEachWord(std::string_view text, Fn fn) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        // White space at the end would otherwise yield an empty last word.
        if (i > start) fn(text.substr(start, i - start));
    }
}

// The value of `word` when it is "key=value", else nullopt.
std::optional<std::string_view> valueOf(std::string_view word, std::string_view key) {
    // The size test keeps word[key.size()] in range: "every" alone is no match, while "every="
    // gives an empty value, which parseDuration rejects.
    if (word.size() <= key.size() || word.substr(0, key.size()) != key || word[key.size()] != '=') return std::nullopt;
    return word.substr(key.size() + 1);
}

}  // namespace

std::chrono::seconds defaultGrace(std::chrono::seconds every) {
    // 6h gives 36 min; 5m would give 30 s, so it gets the minute.
    return std::max<std::chrono::seconds>(every / 10, std::chrono::minutes(1));
}

Content parseContent(std::string_view head) {
    Content c;
    std::optional<std::chrono::seconds> every, grace;
    forEachWord(head, [&](std::string_view word) {
        for (auto [key, slot] :
             {std::pair{std::string_view("every"), &every}, std::pair{std::string_view("grace"), &grace}}) {
            const std::optional<std::string_view> value = valueOf(word, key);
            if (!value) continue;
            // The last valid value wins; a malformed one leaves an earlier one standing.
            if (const auto d = parseDuration(*value))
                *slot = d;
            else
                c.complaints.push_back(std::string(word) + " is no duration (such as 90s, 15m, 6h, 2d): ignored");
        }
    });
    // A grace without a valid every is dropped.
    if (every) c.deadline = Deadline{*every, grace.value_or(defaultGrace(*every))};
    return c;
}

}  // namespace zemlok::deadline
