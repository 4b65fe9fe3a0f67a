// SPDX-License-Identifier: MIT
// Tag geometry: pure arithmetic on the screen size and the first argument,
// and on what the display reports of its screens.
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

// A monitor of a scaled XWayland output, made to reach the root window's
// edges. XWayland gives such an output a video mode made by the CVT formula,
// whose width is a multiple of 8 pixels, while the root window has the
// output's size in logical pixels, the fraction dropped: on a 1366-pixel
// output at scale 2 the monitor is 680 pixels wide and the root 683; at 1.5,
// 904 against 910 for a true 910.67. A monitor that ends less than 8 pixels
// short of the root's right edge is such an output: it ends at the root's
// edges, and one pixel past them, so that the dropped fraction of a logical
// pixel, the output's last physical column or row, is covered too (the
// compositor clips whatever lies beyond its output). Any other monitor is
// returned as it is.
QRect reachRootEdges(QRect monitor, QSize root);

// The pixel inside the silver corner triangle from which the status colour is
// flooded. The bottom corners use twice H div 6 (not H - H div 6): the pictures
// are drawn so that point is silver at every size.
QPoint fillPoint(int w, int h, const std::string& arg);

// Whether a pointer at (x, y) over a w x h tag lies in the 10 x 10 square at
// the tag's outer corner; arguments without a corner never dodge. All in
// device pixels; the square is 10 device-independent pixels at `ratio`, and
// the tag's outermost row and column always lie in it.
bool inDodgeZone(int x, int y, int w, int h, const std::string& arg, qreal ratio = 1);
