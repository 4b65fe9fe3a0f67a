// SPDX-License-Identifier: MIT
#include "formats.h"

namespace zemlok::feed {

namespace {

struct PluginWord {
    const char* word;
    int status;
};

PluginWord pluginWord(StatusColor shown) {
    switch (shown) {
        case color::Failure: return {"FAILURE", 2};
        case color::Alert: return {"ALERT", 2};
        case color::Warning: return {"WARNING", 1};
        case color::Green: return {"GREEN", 0};
        case color::Unseen: return {"UNKNOWN", 3};
        default: return {"OK", 0};
    }
}

}  // namespace

PluginAnswer pluginAnswer(const Summary& s) {
    const PluginWord w = pluginWord(s.shown());
    const std::string text = s.sight.seeing() ? markerSentence(s) : s.blindLine;
    std::string line = std::string("ZEMLOK ") + w.word + " - ";
    // A "|" would begin the plugin's performance data: written as the
    // escape a name's other awkward bytes get (a real backslash is "\\").
    for (const char c : text) c == '|' ? line += "\\x7C" : line += c;
    return {line + "\n", w.status};
}

}  // namespace zemlok::feed
