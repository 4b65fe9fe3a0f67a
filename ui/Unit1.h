// SPDX-License-Identifier: MIT
// The tag window: splash until the first poll, then the corner tag (corner
// mode) or an invisible hand-over instance (switch mode). All state lives here;
// components and handlers are public so the window can be driven in tests.
// The handlers are in Unit1.cpp, the construction in Unit1form.cpp, and the
// tag's pixels in tagsurface.h.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dirindex.h"
#include "lanes.h"
#include "polldecision.h"
#include "runmode.h"
#include "sight.h"
#include "status.h"

class QAction;
class QFrame;
class QLabel;
class IndexFeed;
class LookoutKeeper;
class Notifier;
class QMenu;
class QScreen;
class QTimer;
class TagSurface;

// A key to the names, which are the system's own:
//   A        the first command-line argument, as given: it decides the run
//            mode, the corner and the companion identity (runmode.h).
//   Tmr01    the close-signal watcher: started by the first poll. It does not
//            wake on its own while the poll ticks: every poll tick looks for
//            the close signal first, and pushes Tmr01 past the next tick; it
//            fires only when no tick came for its second (polls driven by
//            hand, or stopped).
//   Tmr02    the poll: its first tick, 2000 ms after the first show, ends the
//            splash; from then on one tick a second, counted from the end of
//            the poll before.
//   Tmr03    the dodge: two seconds hidden after the pointer reached the
//            tag's outer corner square.
//   Popx     the menu: Popx01 "Tag on Green", Popx02 "Tag on Warning",
//            Popx03 "Tag on Alert(s)", Popx04 "Tag on Failure" (the level
//            filters the poll reads), Popx05 "Zoom Tag Out", Popx06
//            "Zoom Tag  In", Popx07 "Close this Tag". Popx03 and Popx04 have no click
//            handler: their check mark is all a click changes, read at the
//            next change of level; only Green and Warning also hide a tag
//            that shows their level at once.
//   CrnTg01..CrnTg04  the corner pictures for "01".."04" (top-left,
//            top-right, bottom-left, bottom-right); never shown themselves.
//   ZemLks   the tag itself; Panel00 with Image, Title01, Labl01..03 the splash.
// Zero as a sentinel: LastColor 0 acts on whatever the next poll finds;
// ZoomDiv 0 is a tag never placed nor zoomed (PlaceTag makes it 10);
// switchCall 0 is no hand-over step under way.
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
    // `watcherRead`: the watcher's look just now read the index, and the
    // poll takes that read instead of making its own.
    void Tmr02Timer(bool watcherRead = false);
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
    const QImage& tagImage() const;
    // Its surface, for the options that change how it looks and stands.
    TagSurface& tagSurface() { return *surface; }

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
    zemlok::Names names;              // VerDate, ProgName, CurDir, WorkDir
    IndexFeed* feed = nullptr;        // the directory held from the first show on, its index, and the cue to react
    LookoutKeeper* keeper = nullptr;  // the lookout's helper, looked after
    Notifier* notifier = nullptr;     // tells of a rise in level (--notify); none without the option
    // The poll's state, all six bits (three here, three private below):
    //   LastColor      the level the poll last acted on, before filtering (a
    //                  hidden tag's level too); 0 = nothing acted on yet, so
    //                  the next poll acts whatever it finds. Reset to 0 by the
    //                  first show, the zoom commands and the end of a dodge.
    //   ZoomDiv        the zoom divisor, 5, 10, 15 or 20 (tag height = screen
    //                  width / ZoomDiv); 0 = never placed nor zoomed.
    //   firstPollDone  the form's tag number: the first poll has taken the
    //                  splash down, placed the tag and started the watcher;
    //                  later shows skip the first-show set-up.
    //   inPoll         a poll is under way; it pumps events, so handlers run
    //                  inside it and must not start another.
    //   closePending   a close was asked for inside a poll: it lands once the
    //                  poll returns, and the poll fills nothing after it.
    //   pointerRested  the pointer stayed in the corner past a dodge: the
    //                  dodge ends with a poll, not with the old picture.
    zemlok::StatusColor LastColor = 0;
    int ZoomDiv = 0;
    bool firstPollDone = false;

signals:
    // The window is closed for good: the program must end with `status`, even
    // when the window was hidden.
    void tagClosed(int status);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createSplash();
    void shrinkToDesignPixels();
    void createMenu();
    void createTimers();
    QAction* addFilter(const char* caption, bool checked);
    void watchScreen(QScreen* screen);
    void screenChangeLater(const QRect& screen);
    void hideTag();
    void updateToolTip(zemlok::StatusColor c);
    void requestClose(int status = 0);
    void closeTag(int status = 0);
    void firstPollSetUp();
    void showLevel(zemlok::StatusColor c);
    void endPoll();
    void deferWatcher();
    bool watchForClose();
    void tick();
    bool idleTick() const;
    zemlok::ShownLevels shownLevels() const;
    void react();

    zemlok::Sight lookNow() const;
    void showUnseen();
    void tellSight(bool seeing);
    void lookoutRestarted();

    void stepHandOver(zemlok::StatusColor found, const zemlok::DirIndex& entries);
    void takeSwitchAnswer();
    void tellMissingCompanion(zemlok::StatusColor found);
    bool stepTakenOrUnderWay() const;

    std::uint64_t switchCall = 0;            // the hand-over step under way in the lookout, if any
    std::set<std::string> missingTold;       // the companions said to be missing, once each
    QElapsedTimer switchSince;               // and since when
    std::optional<zemlok::Answer> switched;  // its answer, acted on from the event loop
    QTimer* handedOver = nullptr;            // ends this instance once its companion has started
    std::unique_ptr<TagSurface> surface;     // ZemLks's pixels
    bool inPoll = false;                     // see the poll's state above
    bool closePending = false;               // see the poll's state above
    int closeStatus = 0;                     // that of the close pending
    bool pointerRested = false;              // see the poll's state above
    QMetaObject::Connection screenWatch;     // geometryChanged of the primary screen
    QTimer* screenSettle = nullptr;          // the placement after a screen change
    QRect announcedScreen;                   // the primary screen's geometry as last announced

    // What a poll that kept the tag as it was read, and what the tooltip
    // was made from: the same again makes the same again (idleTick).
    struct KeptLook {
        std::uint64_t generation;  // the index's
        zemlok::StatusColor lastColor;
        zemlok::ShownLevels shown;
        bool answering;
        bool operator==(const KeptLook&) const = default;
    };
    struct ToolTipSource {
        std::uint64_t generation;
        zemlok::StatusColor level;
        bool answering;
        zemlok::Sight sight;
        bool operator==(const ToolTipSource&) const = default;
    };
    std::optional<KeptLook> keptLook;
    zemlok::Sight sight;                     // whether the tag can vouch for what it shows
    bool toldBlind = false;                  // switch mode said on stderr that it cannot see
    std::vector<std::string> lastSeenNames;  // the markers of the level last shown while seeing
    std::uint64_t watchedClear = 0;          // the index generation the watcher last found no close signal in; 0: none
    ToolTipSource toolTipSource{};
};
