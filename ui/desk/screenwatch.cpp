// SPDX-License-Identifier: MIT
#include "screenwatch.h"

#include <QGuiApplication>
#include <QScreen>
#include <utility>

PrimaryScreenWatch::PrimaryScreenWatch(QObject* owner, std::function<void(const QRect&)> changed)
    : QObject(owner), changed(std::move(changed)) {
    follow(QGuiApplication::primaryScreen());
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this](QScreen* screen) {
        follow(screen);
        if (screen) this->changed(screen->geometry());
    });
}

void PrimaryScreenWatch::follow(QScreen* screen) {
    disconnect(geometry);
    if (screen) geometry = connect(screen, &QScreen::geometryChanged, this, [this](const QRect& r) { changed(r); });
}
