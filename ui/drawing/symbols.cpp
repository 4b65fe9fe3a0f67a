// SPDX-License-Identifier: MIT
#include "symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

using namespace zemlok;

namespace {

// The sign, drawn in a unit square around the origin (the disc's radius is 1).
void drawSign(QPainter& p, StatusColor level) {
    QPen stroke(Qt::black, 0.3, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    p.setBrush(Qt::NoBrush);
    p.setPen(stroke);
    switch (level) {
        case color::Failure:
            p.drawLine(QPointF(-0.45, -0.45), QPointF(0.45, 0.45));
            p.drawLine(QPointF(0.45, -0.45), QPointF(-0.45, 0.45));
            break;
        case color::Alert:
            p.drawLine(QPointF(0, -0.62), QPointF(0, 0.18));
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawEllipse(QPointF(0, 0.45), 0.17, 0.17);
            break;
        case color::Warning:
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawPolygon(QPolygonF({QPointF(0, -0.6), QPointF(0.6, 0.45), QPointF(-0.6, 0.45)}));
            break;
        case color::Green:
            p.drawPolyline(QPolygonF({QPointF(-0.5, 0.02), QPointF(-0.15, 0.4), QPointF(0.5, -0.4)}));
            break;
        case color::None: p.drawLine(QPointF(-0.5, 0), QPointF(0.5, 0)); break;
        case color::Unseen: {
            // The hook of a question mark: from its upper left, over the top,
            // down to the middle, then the stem and the dot.
            QPainterPath hook;
            hook.arcMoveTo(QRectF(-0.32, -0.62, 0.64, 0.6), 160);
            hook.arcTo(QRectF(-0.32, -0.62, 0.64, 0.6), 160, -250);
            hook.lineTo(0, 0.2);
            p.drawPath(hook);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawEllipse(QPointF(0, 0.47), 0.16, 0.16);
            break;
        }
        default: break;
    }
}

}  // namespace

void drawLevelSymbol(QImage& image, Corner corner, StatusColor level) {
    if (corner == Corner::None || image.isNull()) return;
    if (rank(level) == 0 && level != color::None && level != color::Unseen) return;
    const double w = image.width();
    const double h = image.height();
    // The inscribed circle of the right triangle whose legs are the tag's
    // edges at the screen's corner; the disc's radius is 0.45 of its own,
    // which leaves the staircase diagonal well clear, and the fill point with
    // the stripes beside it.
    const double inner = (w + h - std::hypot(w, h)) / 2;
    const double radius = inner * 0.45;
    const bool right = corner == Corner::TopRight || corner == Corner::BottomRight;
    const bool bottom = corner == Corner::BottomLeft || corner == Corner::BottomRight;
    const QPointF centre(right ? w - inner : inner, bottom ? h - inner : inner);

    // Device pixels: the painter must not scale by the image's pixel ratio.
    const qreal ratio = image.devicePixelRatio();
    image.setDevicePixelRatio(1);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(centre);
        p.scale(radius, radius);
        p.setPen(QPen(Qt::black, 0.12));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(0, 0), 0.94, 0.94);
        drawSign(p, level);
    }
    image.setDevicePixelRatio(ratio);
}
