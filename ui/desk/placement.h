// SPDX-License-Identifier: MIT
// Tag geometry: pure arithmetic on the screen size and the first argument.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QtGlobal>
#include <string>

#include "runmode.h"

// Tag size for a zoom divisor: height = screen width div divisor, width = 3/2 of it.
QSize tagSize(int screenWidth, int zoomDiv);

// A size in device-independent pixels, in device pixels at `ratio`. The
// fraction is dropped, as the size formula drops its own remainders: at 1.5 a
// tag 91 high is 136 device pixels, not 137.
QSize toDevicePixels(QSize size, qreal ratio);

// The rectangle of a tag of `size` flush with `corner` of `screen`, all in one
// unit (device pixels, so that both screen edges are met exactly).
QRect cornerRect(QRect screen, QSize size, zemlok::Corner corner);

// The pixel inside the silver corner triangle from which the status colour is
// flooded. The bottom corners use twice H div 6 (not H - H div 6): the pictures
// are drawn so that point is silver at every size.
QPoint fillPoint(int w, int h, const std::string& arg);

// Whether a pointer at (x, y) over a w x h tag lies in the 10 x 10 square at
// the tag's outer corner; arguments without a corner never dodge. All in
// device pixels; the square is 10 device-independent pixels at `ratio`, and
// the tag's outermost row and column always lie in it.
bool inDodgeZone(int x, int y, int w, int h, const std::string& arg, qreal ratio = 1);
