/*
 * Computes a tag's size, the seed point of its status fill and its dodge test, in integer
 * arithmetic without shared state.
 */
#include "placement.h"

#include "runmode.h"

using zemlok::Corner;

QSize tagSize(int screenWidth, int zoomDiv)
{
    // `zoomDiv` must not be zero. Both divisions truncate: 1920 by 25 gives a height of 76 and a
    // width of 114.
    const int s = screenWidth / zoomDiv;
    return {(3 * s) / 2, s};
}

QPoint fillPoint(int w, int h, const std::string& arg)
{
    // A 114 x 76 tag starts from (19, 12), which becomes (95, 24) for BottomRight.
    int x = w / 6;
    int y = h / 6;
    switch (zemlok::cornerOf(arg)) {
    case Corner::TopRight: x = w - x; break;
    case Corner::BottomLeft: y = y + y; break;
    case Corner::BottomRight: x = w - x; y = y + y; break;
    case Corner::TopLeft:
    case Corner::None: break;
    }
    return {x, y};
}

bool inDodgeZone(int x, int y, int w, int h, const std::string& arg)
{
    switch (zemlok::cornerOf(arg)) {
    case Corner::TopLeft: return x < 10 && y < 10;
    case Corner::TopRight: return x > w - 10 && y < 10;
    case Corner::BottomLeft: return x < 10 && y > h - 10;
    case Corner::BottomRight: return x > w - 10 && y > h - 10;
    case Corner::None: break;
    }
    return false;
}
