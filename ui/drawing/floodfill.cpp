// SPDX-License-Identifier: MIT
#include "floodfill.h"

#include <vector>

void floodFill(QImage& image, QPoint seed, QRgb fill) {
    if (!image.rect().contains(seed)) return;
    const QRgb target = image.pixel(seed);
    // A painted pixel counts as done because it no longer equals `target`. With equal colours,
    // neighbouring rows would push each other without end.
    if (target == fill) return;

    // Scanline fill: each stack entry is a pixel whose whole run still has to be painted.
    const int w = image.width();
    const int h = image.height();
    std::vector<QPoint> stack{seed};
    while (!stack.empty()) {
        const QPoint p = stack.back();
        stack.pop_back();
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(p.y()));
        // An entry may have been painted since it was pushed, when another run reached the same
        // stretch first.
        if (row[p.x()] != target) continue;
        int left = p.x();
        while (left > 0 && row[left - 1] == target) --left;
        int right = p.x();
        while (right + 1 < w && row[right + 1] == target) ++right;
        for (int x = left; x <= right; ++x) row[x] = fill;
        // Looking only at columns left to right, without one more at either side, keeps the fill
        // 4-connected.
        for (int ny : {p.y() - 1, p.y() + 1}) {
            if (ny < 0 || ny >= h) continue;
            const auto* next = reinterpret_cast<const QRgb*>(image.constScanLine(ny));
            bool inRun = false;
            for (int x = left; x <= right; ++x) {
                const bool match = next[x] == target;
                // One entry per run is enough, as popping it widens it both ways: matches at
                // columns 2, 3 and 5 push 2 and 5.
                if (match && !inRun) stack.emplace_back(x, ny);
                inRun = match;
            }
        }
    }
}
