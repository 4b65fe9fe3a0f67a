// SPDX-License-Identifier: MIT
// The toolkit's own word on the primary screen, which every backend passes
// on: the toolkit has taken the display's change in by the time it speaks.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QRect>
#include <functional>

class QScreen;

// Calls `changed` with the primary screen's geometry each time it changes,
// and when another screen becomes the primary one. A child of `owner`.
class PrimaryScreenWatch : public QObject {
public:
    PrimaryScreenWatch(QObject* owner, std::function<void(const QRect&)> changed);

private:
    void follow(QScreen* screen);

    const std::function<void(const QRect&)> changed;
    QMetaObject::Connection geometry;  // the primary screen's geometryChanged
};
