// SPDX-License-Identifier: MIT
// The desk of a platform that lets a window neither place itself in device
// pixels nor stack itself (offscreen, a Wayland platform): every question has
// no answer and every request is left to the toolkit, whose word on the
// screens is passed on.
#pragma once

#include <QWidget>
#include <utility>

#include "desk.h"
#include "screenwatch.h"

class PlainDesk final : public Desk {
public:
    std::optional<CornerHolder> claimCorner(const std::string&, const std::string&) override { return std::nullopt; }
    void releaseCorner() override {}
    QRect deviceGeometry(const QScreen*) override { return {}; }
    std::vector<Monitor> deviceMonitors() override { return {}; }
    QSize deviceSize(QWidget*) override { return {}; }
    std::optional<QPoint> devicePointer() override { return std::nullopt; }
    void setDeviceGeometry(QWidget*, const QRect&) override {}
    void watchScreens(QWidget* window, std::function<void()> changed) override {
        new ScreenLayoutWatch(window, std::move(changed));
    }
    void keepAboveManagedWindows(QWidget*) override {}
    void letFullscreenCover(QWidget*, std::function<bool()>) override {}
    void coverRuleChanged() override {}
};
