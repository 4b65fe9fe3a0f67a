// SPDX-License-Identifier: MIT
// The toolkit's own word on the screens' layout, which every backend passes
// on: the toolkit has taken the display's change in by the time it speaks.
#pragma once

#include <QObject>
#include <functional>

class QScreen;

// Calls `changed` whenever the layout of the screens changes: any screen's
// geometry, a screen added or removed, a new primary. Which of the toolkit's
// signals a change raises depends on the order the server's notices come in
// (a new primary may be announced before the old one's removal, or the other
// way round), so every one of them is heard. A child of `owner`.
class ScreenLayoutWatch : public QObject {
public:
    ScreenLayoutWatch(QObject* owner, std::function<void()> changed);

private:
    void watch(QScreen* screen);

    const std::function<void()> changed;
};
