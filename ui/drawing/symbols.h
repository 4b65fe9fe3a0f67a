// SPDX-License-Identifier: MIT
// The level as a shape (--symbols), for a viewer who cannot tell the
// colours apart: a white disc with a black rim and a black sign in it, in the
// flooded corner triangle. The signs differ by shape alone (a cross, an
// exclamation mark, a triangle, a tick, a dash, a question mark), so they
// stay apart in grey and to every common colour-vision deficiency, and the
// disc keeps them readable on any fill, the stripes of "cannot see" included.
#pragma once

#include <QImage>

#include "level.h"
#include "runmode.h"

// Draws the sign of `level` (a level, color::None or color::Unseen; nothing
// for any other value) on `image`, a tag of `corner` (not Corner::None), in
// its device pixels whatever the image's pixel ratio. The disc is sized from
// the image's height and centred on the corner triangle's inscribed circle,
// so it lies wholly inside the triangle at every size.
void drawLevelSymbol(QImage& image, zemlok::Corner corner, zemlok::StatusColor level);
