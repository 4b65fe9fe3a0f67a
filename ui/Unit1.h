// SPDX-License-Identifier: MIT
// The tag window: splash until the first poll, then the corner tag (corner
// mode) or an invisible hand-over instance (switch mode). All state lives here;
// components and handlers are public so the window can be driven in tests.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>

#include "dirindex.h"
#include "lanes.h"
#include "runmode.h"
#include "status.h"

class QAction;
class QFrame;
class QLabel;
class IndexFeed;
class QMenu;
class QScreen;
class QTimer;

class TRerEvo : public QWidget {
    Q_OBJECT

public:
    explicit TRerEvo(std::string firstArg, QWidget* parent = nullptr);
    ~TRerEvo() override;

    // Handlers.
    void FormCreate();
    void FormShow();
    void PlaceTag();
    void PlaceTag(const QRect& screen);
    // The primary screen changed size or another screen became primary; called
    // once the toolkit has finished handling the change, never from inside it.
    void screenChanged(const QRect& screen);
    void Tmr01Timer();
    void Tmr02Timer();
    void Tmr03Timer();
    // (x, y) in device pixels from the window's top-left corner.
    void ZemLksMouseMove(int x, int y);
    void PopxPopup();
    void Popx01Click();
    void Popx02Click();
    void Popx05Click();
    void Popx06Click();
    void Popx07Click();

    // The tag's picture as painted, at device-pixel size (fill included).
    const QImage& tagImage() const { return tagPixels; }

    // Components.
    QLabel* ZemLks = nullptr;
    QFrame* Panel00 = nullptr;
    QLabel* Image = nullptr;
    QLabel* Title01 = nullptr;
    QLabel* Labl01 = nullptr;
    QLabel* Labl02 = nullptr;
    QLabel* Labl03 = nullptr;
    QMenu* Popx = nullptr;
    QAction* Popx01 = nullptr;
    QAction* Popx02 = nullptr;
    QAction* Popx03 = nullptr;
    QAction* Popx04 = nullptr;
    QAction* Popx05 = nullptr;
    QAction* Popx06 = nullptr;
    QAction* Popx07 = nullptr;
    QTimer* Tmr01 = nullptr;
    QTimer* Tmr02 = nullptr;
    QTimer* Tmr03 = nullptr;
    QImage CrnTg01, CrnTg02, CrnTg03, CrnTg04;

    // Form fields.
    const std::string A;
    zemlok::Names names;        // VerDate, ProgName, CurDir, WorkDir
    IndexFeed* feed = nullptr;  // the directory held from the first show on, its index, and the cue to react
    zemlok::StatusColor LastColor = 0;
    int ZoomDiv = 0;
    bool firstPollDone = false;  // the form's tag number: 1 once the first poll set up

signals:
    // The window is closed for good: the program must end with `status`, even
    // when the window was hidden.
    void tagClosed(int status);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createSplash();
    void createMenu();
    void createTimers();
    QAction* addFilter(const char* caption, bool checked);
    void watchScreen(QScreen* screen);
    void screenChangeLater(const QRect& screen);
    void hideTag();
    bool pointerInDodgeZone() const;
    void updateToolTip(zemlok::StatusColor c);
    void assignPicture();
    void fillTag(zemlok::StatusColor c, QPoint at);
    void renderTag();
    void requestClose(int status = 0);
    void closeTag(int status = 0);
    void endPoll();
    void react();

    void stepHandOver(zemlok::StatusColor found, const zemlok::DirIndex& entries);
    void takeSwitchAnswer();

    std::uint64_t switchCall = 0;            // the hand-over step under way in the lookout, if any
    QElapsedTimer switchSince;               // and since when
    std::optional<zemlok::Answer> switched;  // its answer, acted on from the event loop
    QTimer* handedOver = nullptr;            // ends this instance once its companion has started
    const QImage* picture = nullptr;         // the corner picture ZemLks shows, if any
    QImage tagPixels;
    QSize tagDeviceSize;  // the placed tag in device pixels; invalid off X11
    QRect tagDeviceRect;  // and where it stands on the screen, for a corner tag
    bool inPoll = false;
    bool closePending = false;
    int closeStatus = 0;                  // that of the close pending
    bool pointerRested = false;           // a dodge was drawn out by a pointer left in the corner
    QMetaObject::Connection screenWatch;  // geometryChanged of the primary screen
    QTimer* screenSettle = nullptr;       // the placement after a screen change
    QRect announcedScreen;                // the primary screen's geometry as last announced
};
