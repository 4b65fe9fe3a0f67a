// SPDX-License-Identifier: MIT
// The tag's drawing surface: its size and place on the screen in device
// pixels, the corner picture rendered at that size, and the status fill.
// The only user of the native geometry of x11hints.h: Qt's scaled
// coordinates round each edge on its own, which leaves a gap or an overhang
// at the screen edge, so the tag is placed and drawn in device pixels
// wherever the platform has them (X11), and in Qt's own units elsewhere.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <array>
#include <functional>
#include <string>

#include "runmode.h"
#include "level.h"

class QLabel;
class QWidget;

class TagSurface {
public:
    // Draws on `label` inside `window`; `pictures` are the corner pictures
    // for "01".."04" in that order. All are borrowed and must outlive the surface.
    TagSurface(QWidget* window, QLabel* label, std::array<const QImage*, 4> pictures);

    // Sizes the tag for `screen` (the geometry of the monitor it stands on,
    // or a test's) at zoom divisor `zoomDiv` and puts it flush with `corner`;
    // Corner::None keeps the window where it stands. `device` is that monitor
    // in device pixels where known; else they are asked of the screen that
    // has the geometry `screen`, if any. Renders the picture anew.
    void place(const QRect& screen, int zoomDiv, zemlok::Corner corner, const QRect& device = {});

    // Takes the picture of `corner` (Corner::None keeps the one it has, at
    // first none: the window's background) and renders it, dropping any fill.
    void assignPicture(zemlok::Corner corner);

    // Floods the area around `at` (in the label's coordinates) with `c`.
    void fill(zemlok::StatusColor c, QPoint at);

    // Covers the area around `at` with the look of a tag that cannot see:
    // black and white diagonal stripes, which no flat level colour resembles
    // in colour, in grey or to any common colour-vision deficiency. The
    // stripes are drawn in device pixels, a tenth of the tag's height wide,
    // so they stay exact at every zoom, corner and scale.
    void fillUnseen(QPoint at);

    // With `on`, every fill from then on also draws the level's sign
    // (symbols.h), the stripes' too; the picture without it is untouched.
    void showSymbols(bool on) { symbols_ = on; }

    // The level the corner was last filled with (color::Unseen for the
    // stripes); 0 before the first fill. `changed` runs after each fill.
    zemlok::StatusColor levelShown() const { return level_; }
    void onFill(std::function<void()> changed) { filled_ = std::move(changed); }

    // Whether a pointer at (x, y), in device pixels from the window's
    // top-left corner, lies in the dodge square of a tag started with `arg`.
    bool dodgeAt(int x, int y, const std::string& arg) const;

    // Whether the pointer now lies where the dodge square would be were the
    // tag shown (it may be hidden).
    bool pointerInDodgeZone(const std::string& arg) const;

    // The picture as painted, at device-pixel size (fill included).
    const QImage& pixels() const { return pixels_; }

private:
    void render();
    void filled(zemlok::StatusColor level);

    QWidget* const window_;
    QLabel* const label_;
    const std::array<const QImage*, 4> pictures_;
    const QImage* picture_ = nullptr;               // the corner picture shown, if any
    zemlok::Corner corner_ = zemlok::Corner::None;  // and its corner
    bool symbols_ = false;
    zemlok::StatusColor level_ = 0;
    std::function<void()> filled_;
    QImage pixels_;
    QSize deviceSize_;  // the placed tag in device pixels; invalid off X11
    QRect deviceRect_;  // and where it stands on the screen, for a corner tag
};
