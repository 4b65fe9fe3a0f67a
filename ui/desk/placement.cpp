// SPDX-License-Identifier: MIT
#include "placement.h"

#include <cmath>

using zemlok::Corner;

// Integer division rounds down twice: width 1920 with zoomDiv 100 gives s = 19 and a tag of 28x19.
// zoomDiv must not be 0.
QSize tagSize(int screenWidth, int zoomDiv) {
    const int s = screenWidth / zoomDiv;
    return {(3 * s) / 2, s};
}

QSize toDevicePixels(QSize size, qreal ratio) {
    // The epsilon keeps 1.1 x 10 from landing a hair below 11.
    const auto scale = [ratio](int v) { return static_cast<int>(std::floor(v * ratio + 1e-9)); };
    return {scale(size.width()), scale(size.height())};
}

// Edges are x + width, since QRect::right() is one less. On a screen at x = 1920, 1920 wide, a
// 60-wide tag on the right starts at 3780. Corner::None gives an empty rectangle.
QRect cornerRect(QRect screen, QSize size, Corner corner) {
    const int right = screen.x() + screen.width() - size.width();
    const int bottom = screen.y() + screen.height() - size.height();
    switch (corner) {
        case Corner::TopLeft: return {screen.topLeft(), size};
        case Corner::TopRight: return {QPoint(right, screen.y()), size};
        case Corner::BottomLeft: return {QPoint(screen.x(), bottom), size};
        case Corner::BottomRight: return {QPoint(right, bottom), size};
        case Corner::None: break;
    }
    return {};
}

namespace {

// How far `m` falls short of the right edge of `to`, a monitor whose rows
// meet its own; 0 when `to` does not begin within a CVT step on its right.
int shortOf(const QRect& m, const QRect& to) {
    const int gap = to.x() - (m.x() + m.width());
    const bool rowsMeet = to.y() < m.y() + m.height() && m.y() < to.y() + to.height();
    return rowsMeet && gap > 0 && gap < 8 ? gap : 0;
}

// Only a monitor that starts exactly at the lower edge of `m` and shares columns with it counts.
bool monitorBelow(const std::vector<QRect>& monitors, const QRect& m) {
    for (const QRect& other : monitors)
        if (other.y() == m.y() + m.height() && other.x() < m.x() + m.width() && m.x() < other.x() + other.width())
            return true;
    return false;
}

}  // namespace

// A neighbour 1 to 7 pixels to the right comes first: the monitor is widened to meet it. Otherwise
// one that ends as little short of the root's right edge is widened to one pixel past it: 1360x768
// at 0,0 on a 1366-wide root becomes 1367x769. Gaps are measured on the unchanged copy, so the
// order of the list does not matter.
std::vector<QRect> reachOutputEdges(std::vector<QRect> monitors, QSize root) {
    const std::vector<QRect> listed = monitors;
    for (QRect& m : monitors) {
        int gap = 0;
        for (const QRect& other : listed)
            if (const int g = shortOf(m, other); g > 0 && (gap == 0 || g < gap)) gap = g;
        if (gap > 0) {
            m.setWidth(m.width() + gap);
            continue;
        }
        const int right = root.width() - (m.x() + m.width());
        if (right <= 0 || right >= 8) continue;
        m.setWidth(m.width() + right + 1);
        // With a monitor right below, the extra row would overlap it.
        if (!monitorBelow(listed, m)) m.setHeight(m.height() + 1);
    }
    return monitors;
}

// For 60x40 the points are (10,6), (50,6), (10,12) and (50,12): the bottom corners double y and do
// not mirror it as x is mirrored.
QPoint fillPoint(int w, int h, const std::string& arg) {
    int x = w / 6;
    int y = h / 6;
    switch (zemlok::cornerOf(arg)) {
        case Corner::TopRight: x = w - x; break;
        case Corner::BottomLeft: y = y + y; break;
        case Corner::BottomRight:
            x = w - x;
            y = y + y;
            break;
        case Corner::TopLeft:
        case Corner::None: break;
    }
    return {x, y};
}

// The zone is 10 units scaled by `ratio`, so x, y, w and h must be in the scaled pixels too. At
// ratio 2 the top-left zone is x and y below 20.
bool inDodgeZone(int x, int y, int w, int h, const std::string& arg, qreal ratio) {
    const qreal side = 10 * ratio;
    switch (zemlok::cornerOf(arg)) {
        case Corner::TopLeft: return x < side && y < side;
        case Corner::TopRight: return x > w - side && y < side;
        case Corner::BottomLeft: return x < side && y > h - side;
        case Corner::BottomRight: return x > w - side && y > h - side;
        case Corner::None: break;
    }
    return false;
}
