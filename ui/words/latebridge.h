// SPDX-License-Identifier: MIT
// The toolkit's accessibility bridge, woken once the buses answer late.
//
// The toolkit makes its AT-SPI bridge once, when the first window is made,
// and the bridge asks the session bus for the accessibility bus then and
// never again: kept off a session bus that did not answer in time (so that
// the window's thread never waits on it), it stays dead for the whole run.
// Its connection object has no parent and no public handle; it is found by
// the toolkit's object hooks (the ones debugging tools use) while the first
// window is made, by its class name, and woken later through its own
// slot and signal by name. A toolkit whose bridge differs (another version)
// is left as it is: the tag then goes without a screen reader, as before.
#pragma once

#include <QPointer>
#include <QString>

class QObject;

class LateBridge {
public:
    // Records the objects the toolkit makes, until stopRecording(); one
    // recording at a time. Made before the first window, stopped once it
    // is shown.
    LateBridge();
    ~LateBridge();
    LateBridge(const LateBridge&) = delete;
    LateBridge& operator=(const LateBridge&) = delete;

    // Keeps the bridge's connection if it was among what was made.
    void stopRecording();

    // On the window's thread: the bridge onto the accessibility bus at
    // `address`, to which the connection named "a11y" must be made already
    // (off this thread: the toolkit takes that one by its name and does not
    // wait). False when there is no bridge to wake, or it did not take it.
    bool wake(const QString& address);

private:
    QPointer<QObject> connection_;
    bool recording_ = false;
};
