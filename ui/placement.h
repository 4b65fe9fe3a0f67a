// Tag geometry: pure arithmetic on the screen size and the first argument.
#pragma once

#include <QPoint>
#include <QSize>
#include <string>

// Tag size for a zoom divisor: height = screen width div divisor, width = 3/2 of it.
QSize tagSize(int screenWidth, int zoomDiv);

// The pixel inside the silver corner triangle from which the status colour is
// flooded. The bottom corners use twice H div 6 (not H - H div 6): the pictures
// are drawn so that point is silver at every size.
QPoint fillPoint(int w, int h, const std::string& arg);

// Whether a pointer at (x, y) over a w x h tag lies in the 10 x 10 square at
// the tag's outer corner; arguments without a corner never dodge.
bool inDodgeZone(int x, int y, int w, int h, const std::string& arg);
