// SPDX-License-Identifier: MIT
// The tag window: splash until the first poll, then the corner tag (corner
// mode) or an invisible hand-over instance (switch mode). The poll's course
// is decided in PollMachine (polldecision.h); the window gathers its inputs
// and carries out its answers. The handlers are in Unit1.cpp, the
// construction in Unit1form.cpp, and the tag's pixels in tagsurface.h. Tests
// reach the insides through TagProbe, the one friend.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dirindex.h"
#include "lookout/client.h"
#include "monitorpick.h"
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
class TagProbe;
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
// Zero as a sentinel: ZoomDiv 0 is a tag never placed nor zoomed (placeTag
// makes it 10); switchCall 0 is no hand-over step in the lookout.
class TRerEvo : public QWidget {
    Q_OBJECT

public:
    // `lookout` makes the calls that can wait on a file system; it outlives the window.
    TRerEvo(std::string firstArg, zemlok::lookout::Lookout& lookout, QWidget* parent = nullptr);
    ~TRerEvo() override;

    // Tells of a rise in level (--notify) through `n`, a child of the
    // window; set before the first show. None without the option.
    void notifyWith(Notifier* n) { notifier = n; }

    // Its surface, for the options that change how it looks and stands.
    TagSurface& tagSurface() { return *surface; }

    // The monitor a corner tag stands on (the primary one unless told);
    // set before the first show.
    void standOn(const MonitorChoice& choice) { monitorChoice = choice; }

signals:
    // The window is closed for good: the program must end with `status`, even
    // when the window was hidden.
    void tagClosed(int status);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The next step of a poll under way (PollMachine::resume).
    void customEvent(QEvent* event) override;

private slots:
    void tick();
    void react();
    void watchForCloseSignal();
    void endDodge();
    void takeSwitchAnswer();
    void lookoutRestarted();
    void followScreen();
    void updateZoomItems();
    void greenFilterToggled();
    void warningFilterToggled();
    void zoomOut();
    void zoomIn();
    void resumeRhythm();
    void closeFromMenu();

private:
    friend class TagProbe;

    Notifier* notifier = nullptr;
    bool asleep = false;  // a tick found the tag idle, every change told by an event: Tmr01 and Tmr02 stopped

    void firstShow();
    void createSplash();
    void shrinkToDesignPixels();
    void createMenu();
    void createTimers();
    QAction* addFilter(const char* caption, bool checked);
    void watchScreen(QScreen* screen);
    void screenChangeLater();
    // The monitor a tag stands on: in the toolkit's units, and in device
    // pixels where the window system tells them (else empty).
    struct Stand {
        QRect geometry;
        QRect device;
    };
    void placeTag();
    void placeTag(const Stand& monitor);
    void screenChanged(const Stand& monitor);
    void pointerMoved(int x, int y);
    void hideTag();
    void updateToolTip(zemlok::StatusColor c);
    void closeTag(int status = 0);

    void runTick(zemlok::PollMachine::Tick plan);
    bool lookForClose();
    void poll(bool watcherRead = false);
    void postPollStep();
    void firstPollSetUp();
    void readAndDecide();
    void paintFill(zemlok::StatusColor c);
    void endPoll();
    void deferWatcher();
    zemlok::PollMachine::Look look() const;
    bool seeingStill() const;
    zemlok::ShownLevels shownLevels() const;

    zemlok::Sight lookNow() const;
    void tellSight(bool seeing);

    void stepHandOver(zemlok::StatusColor found, const zemlok::DirIndex& entries);
    void tellMissingCompanion(zemlok::StatusColor found);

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
    // The poll's state: the level last acted on (LastColor, 0 = act on
    // whatever the next poll finds), the first poll done (the form's tag
    // number), the dodge, the hand-over step and the poll under way.
    zemlok::PollMachine machine;
    int ZoomDiv = 0;  // 5, 10, 15 or 20 (tag height = screen width / ZoomDiv); 0 = never placed nor zoomed

    zemlok::lookout::Lookout& lookout_;
    zemlok::lookout::CallId switchCall = 0;             // the hand-over step asked of the lookout, until it answers
    std::set<std::string> missingTold;                  // the companions said to be missing, once each
    std::optional<zemlok::lookout::Switched> switched;  // the step's answer, acted on from the event loop
    QTimer* handedOver = nullptr;                       // ends this instance once its companion has started
    std::unique_ptr<TagSurface> surface;                // ZemLks's pixels
    MonitorChoice monitorChoice;                        // the primary monitor unless the user chose another
    // The monitor the tag stands on now; a test stands in another.
    std::function<Stand()> monitorNow = [this] { return chosenMonitor(); };
    Stand chosenMonitor() const;
    QTimer* screenSettle = nullptr;  // the placement after a screen change
    QTimer* screenQuiet = nullptr;   // and again once a burst of changes has been quiet

    // What the tooltip was made from: the same again makes the same again.
    struct ToolTipSource {
        std::uint64_t generation;
        zemlok::StatusColor level;
        bool answering;
        zemlok::Sight sight;
        bool operator==(const ToolTipSource&) const = default;
    };
    zemlok::Sight sight;                // whether the tag can vouch for what it shows
    bool toldBlind = false;             // switch mode said on stderr that it cannot see
    zemlok::MarkerNames lastSeenNames;  // the markers of the level last shown while seeing
    ToolTipSource toolTipSource{};
};
