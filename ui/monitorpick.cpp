// SPDX-License-Identifier: MIT
#include "monitorpick.h"

#include <limits>

using zemlok::Corner;

namespace {

// The outermost pixel of `r` at `corner`.
QPoint cornerPixel(const QRect& r, Corner corner) {
    // QRect's right and bottom edges are inclusive, so the pixel lies inside `r`: 1920 x 1080 at
    // the origin gives (1919, 1079) for BottomRight.
    switch (corner) {
        case Corner::TopRight: return r.topRight();
        case Corner::BottomLeft: return r.bottomLeft();
        case Corner::BottomRight: return r.bottomRight();
        case Corner::TopLeft:
        case Corner::None: break;
    }
    return r.topLeft();
}

// A monitor that holds another (not only the same rectangle) only gathers
// them: where none of them lies, it shows nothing.
bool gathersOthers(const std::vector<Monitor>& monitors, const Monitor& m) {
    // Monitors with equal rectangles do not gather each other; without the inequality both would
    // be skipped and neither could carry the tag.
    for (const Monitor& other : monitors)
        if (other.rect != m.rect && m.rect.contains(other.rect)) return true;
    return false;
}

// Of the monitors that show what they hold, the one whose `corner` lies
// nearest to `point`; the earlier on a tie. -1 for none.
int nearestShowing(const std::vector<Monitor>& monitors, QPoint point, Corner corner) {
    int best = -1;
    long long bestDistance = std::numeric_limits<long long>::max();
    for (int i = 0; i < static_cast<int>(monitors.size()); ++i) {
        if (gathersOthers(monitors, monitors[i])) continue;
        const QPoint d = cornerPixel(monitors[i].rect, corner) - point;
        // Widened before multiplying, since 50000 pixels squared no longer fits a 32-bit int. The
        // strict comparison below keeps the earlier monitor on a tie.
        const long long distance = 1LL * d.x() * d.x() + 1LL * d.y() * d.y();
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

int primaryOf(const std::vector<Monitor>& monitors) {
    for (int i = 0; i < static_cast<int>(monitors.size()); ++i)
        if (monitors[i].primary) return i;
    // With no monitor flagged primary the first one stands in, so -1 means an empty list.
    return monitors.empty() ? -1 : 0;
}

int chosen(const std::vector<Monitor>& monitors, const MonitorChoice& choice, Corner corner) {
    switch (choice.kind) {
        case MonitorChoice::Kind::Named:
            for (int i = 0; i < static_cast<int>(monitors.size()); ++i)
                if (monitors[i].name == choice.name) return i;
            break;
        case MonitorChoice::Kind::Desktop: {
            QRect desktop;
            // Uniting with a null QRect yields the other operand, so this grows into the bounding
            // box of the monitors. Its corner may lie on none of them, hence the search by
            // distance.
            for (const Monitor& m : monitors) desktop |= m.rect;
            if (const int i = nearestShowing(monitors, cornerPixel(desktop, corner), corner); i >= 0) return i;
            break;
        }
        case MonitorChoice::Kind::Primary: break;
    }
    return primaryOf(monitors);
}

}  // namespace

std::optional<MonitorChoice> monitorChoiceNamed(const std::string& word) {
    if (word.empty()) return std::nullopt;
    if (word == "primary") return MonitorChoice{};
    if (word == "desktop") return MonitorChoice{MonitorChoice::Kind::Desktop, {}};
    return MonitorChoice{MonitorChoice::Kind::Named, QString::fromStdString(word)};
}

int monitorFor(const std::vector<Monitor>& monitors, const MonitorChoice& choice, Corner corner) {
    const int i = chosen(monitors, choice, corner);
    if (i < 0) return i;
    const QPoint outer = cornerPixel(monitors[i].rect, corner);
    // The choice stands if a monitor that gathers no others covers its corner pixel. Say a whole
    // screen of 3840 x 1080 holds 1920 x 1080 on the left and 1920 x 1024 on the right: (3839,
    // 1079) lies in neither, and the right one wins, 56 pixels away against 1920.
    for (const Monitor& m : monitors)
        if (m.rect.contains(outer) && !gathersOthers(monitors, m)) return i;
    const int fallback = nearestShowing(monitors, outer, corner);
    return fallback >= 0 ? fallback : i;
}
