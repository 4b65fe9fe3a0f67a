// SPDX-License-Identifier: MIT
// A desk driven by the test: it answers with what the test set and keeps
// what the tag asked of it, so the tag's use of the window system is seen
// without a display.
#pragma once

#include <QRect>
#include <optional>

#include "desk/desk.h"

class FakeDesk final : public Desk {
public:
    // What the desk answers.
    QRect screen;  // every screen's device rectangle; empty for none known
    std::optional<QPoint> pointer;

    // What the tag asked.
    std::optional<QRect> placed;  // the last device rectangle the window was given

    std::optional<CornerHolder> claimCorner(const std::string&, const std::string&) override { return std::nullopt; }
    void releaseCorner() override {}
    QRect deviceGeometry(const QScreen*) override { return screen; }
    std::vector<Monitor> deviceMonitors() override { return {}; }
    QSize deviceSize(QWidget*) override { return placed ? placed->size() : QSize(); }
    std::optional<QPoint> devicePointer() override { return pointer; }
    void setDeviceGeometry(QWidget*, const QRect& rect) override { placed = rect; }
    void watchScreens(QWidget*, std::function<void()>) override {}
    void keepAboveManagedWindows(QWidget*) override {}
    void letFullscreenCover(QWidget*, std::function<bool()>) override {}
    void coverRuleChanged() override {}
};
