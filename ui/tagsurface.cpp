// SPDX-License-Identifier: MIT
#include "tagsurface.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "floodfill.h"
#include "placement.h"
#include "symbols.h"
#include "x11hints.h"

using namespace zemlok;

namespace {

QColor toQColor(StatusColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The screen whose geometry `geometry` is, the primary first where two share
// it (an X screen lists itself beside a monitor that covers it whole); none
// for a test's own geometry.
const QScreen* screenOf(const QRect& geometry) {
    if (QGuiApplication::primaryScreen()->geometry() == geometry) return QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->geometry() == geometry) return screen;
    return nullptr;
}

}  // namespace

TagSurface::TagSurface(QWidget* window, QLabel* label, std::array<const QImage*, 4> pictures)
    : window_(window), label_(label), pictures_(pictures) {}

void TagSurface::place(const QRect& geometry, int zoomDiv, Corner corner, const QRect& device) {
    const QScreen* screen = screenOf(geometry);
    const QSize size = tagSize(geometry.width(), zoomDiv);
    label_->resize(size);
    window_->resize(size);
    if (corner != Corner::None) window_->move(cornerRect(geometry, size, corner).topLeft());
    // A geometry of no screen (a test's) has no device pixels to meet.
    const QRect deviceScreen = !device.isEmpty() ? device : screen ? deviceGeometry(screen) : QRect();
    const qreal ratio = screen ? screen->devicePixelRatio() : window_->devicePixelRatioF();
    deviceSize_ = deviceScreen.isEmpty() ? QSize() : toDevicePixels(size, ratio);
    deviceRect_ = QRect();
    if (deviceSize_.isValid() && corner != Corner::None) {
        deviceRect_ = cornerRect(deviceScreen, deviceSize_, corner);
        setDeviceGeometry(window_, deviceRect_);
    }
    assignPicture(corner);
}

void TagSurface::assignPicture(Corner corner) {
    if (corner != Corner::None) {
        picture_ = pictures_[static_cast<int>(corner) - static_cast<int>(Corner::TopLeft)];
        corner_ = corner;
    }
    render();
}

void TagSurface::render() {
    // Drawn at device-pixel size with pixel replication, so each triangle stays
    // one uniform colour that the fill can take over whole, at any scale.
    const qreal dpr = window_->devicePixelRatioF();
    const QSize size = deviceSize_.isValid() ? deviceSize_ : (QSizeF(label_->size()) * dpr).toSize();
    if (picture_) {
        pixels_ = picture_->scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    } else {
        pixels_ = QImage(size, QImage::Format_RGB32);
        pixels_.fill(window_->palette().color(QPalette::Window));
    }
    pixels_.setDevicePixelRatio(dpr);
    label_->setPixmap(QPixmap::fromImage(pixels_));
}

void TagSurface::fill(StatusColor c, QPoint at) {
    const qreal dpr = pixels_.devicePixelRatio();
    floodFill(pixels_, (QPointF(at) * dpr).toPoint(), toQColor(c).rgb());
    filled(c);
}

void TagSurface::fillUnseen(QPoint at) {
    const QPoint seed = (QPointF(at) * pixels_.devicePixelRatio()).toPoint();
    if (!pixels_.rect().contains(seed)) return;
    // The area is found by flooding it with a colour no picture has, then
    // striped pixel by pixel, so its staircase edge stays the picture's own.
    const QRgb mark = qRgb(1, 2, 3);
    floodFill(pixels_, seed, mark);
    const int stripe = std::max(2, pixels_.height() / 10);
    for (int y = 0; y < pixels_.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(pixels_.scanLine(y));
        for (int x = 0; x < pixels_.width(); ++x)
            if (line[x] == mark) line[x] = ((x + y) / stripe) % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    }
    filled(color::Unseen);
}

void TagSurface::filled(StatusColor level) {
    if (symbols_ && picture_) drawLevelSymbol(pixels_, corner_, level);
    label_->setPixmap(QPixmap::fromImage(pixels_));
    level_ = level;
    if (filled_) filled_();
}

bool TagSurface::dodgeAt(int x, int y, const std::string& arg) const {
    const qreal dpr = window_->devicePixelRatioF();
    QSize size = deviceSize(window_);
    if (size.isEmpty()) size = (QSizeF(window_->size()) * dpr).toSize();
    return inDodgeZone(x, y, size.width(), size.height(), arg, dpr);
}

bool TagSurface::pointerInDodgeZone(const std::string& arg) const {
    // In device pixels where the tag was placed in them, as for the dodge itself.
    if (const std::optional<QPoint> pointer = devicePointer(); pointer && deviceRect_.isValid()) {
        const QPoint p = *pointer - deviceRect_.topLeft();
        return deviceRect_.contains(*pointer)
               && inDodgeZone(p.x(), p.y(), deviceRect_.width(), deviceRect_.height(), arg,
                              window_->devicePixelRatioF());
    }
    const QPoint p = QCursor::pos() - window_->geometry().topLeft();
    return window_->rect().contains(p) && inDodgeZone(p.x(), p.y(), window_->width(), window_->height(), arg);
}
