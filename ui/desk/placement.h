// SPDX-License-Identifier: MIT
// Tag geometry: pure arithmetic on the screen size and the first argument,
// and on what the display reports of its screens.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QtGlobal>
#include <string>
#include <vector>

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

// The monitors of XWayland's outputs, each made to reach its output's edges.
// XWayland gives a scaled output a video mode made by the CVT formula, whose
// width is a multiple of 8 pixels, while the output spans its size in logical
// pixels, and the root window the whole layout, the fraction dropped: on a
// 1366-pixel output at scale 2 the monitor is 680 pixels wide for 683; at
// 1.5, 904 for 910.67. A monitor that ends less than 8 pixels short of what
// comes next on its right (the left edge of a monitor beside it, or the
// root's right edge) is such an output, and is widened to that edge. Where
// it meets the root's right edge it reaches one pixel past, and one past its
// bottom too unless a monitor lies right below it, so that the fraction of a
// logical pixel, the output's last physical column or row, is covered (the
// compositor clips whatever lies beyond its output); at a neighbour's edge it
// stops there, never showing on the neighbour. Any other monitor stays as it
// is.
std::vector<QRect> reachOutputEdges(std::vector<QRect> monitors, QSize root);

// The pixel inside the silver corner triangle from which the status colour is
// flooded. The bottom corners use twice H div 6 (not H - H div 6): the pictures
// are drawn so that point is silver at every size.
QPoint fillPoint(int w, int h, const std::string& arg);

// Whether a pointer at (x, y) over a w x h tag lies in the 10 x 10 square at
// the tag's outer corner; arguments without a corner never dodge. All in
// device pixels; the square is 10 device-independent pixels at `ratio`, and
// the tag's outermost row and column always lie in it.
bool inDodgeZone(int x, int y, int w, int h, const std::string& arg, qreal ratio = 1);
