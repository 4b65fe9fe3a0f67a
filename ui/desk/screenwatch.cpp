// SPDX-License-Identifier: MIT
#include "screenwatch.h"

#include <QGuiApplication>
#include <QScreen>
#include <utility>

ScreenLayoutWatch::ScreenLayoutWatch(QObject* owner, std::function<void()> changed)
    : QObject(owner), changed(std::move(changed)) {
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        this->changed();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { this->changed(); });
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this] { this->changed(); });
}

// Any screen's, not only the primary's: the one that becomes primary may
// change before it does. The connection goes with the screen.
void ScreenLayoutWatch::watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this] { changed(); });
}
