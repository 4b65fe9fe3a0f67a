// SPDX-License-Identifier: MIT
// Flood fill in surface mode: the classic paint-bucket, 4-connected.
#pragma once

#include <QImage>
#include <QPoint>

// Replaces the 4-connected area around `seed` that has the colour found at
// `seed` with `fill`. A seed outside the image, or already of `fill`, changes
// nothing. The image must be Format_RGB32 or Format_ARGB32.
void floodFill(QImage& image, QPoint seed, QRgb fill);
