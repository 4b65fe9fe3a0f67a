// SPDX-License-Identifier: MIT
#include "Unit1.h"

#include <QAction>
#include <QCursor>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "floodfill.h"
#include "handover.h"
#include "indexfeed.h"
#include "jpegdecode.h"
#include "lookout.h"
#include "lookoutpump.h"
#include "placement.h"
#include "tooltip.h"
#include "x11hints.h"

using namespace zemlok;

namespace {

QColor toQColor(StatusColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

QImage loadPicture(const char* resource) {
    return QImage(QString::fromLatin1(resource)).convertToFormat(QImage::Format_RGB32);
}

QLabel* createLabel(QWidget* parent, QRect geometry, QColor color, bool bold) {
    auto* label = new QLabel(parent);
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(!bold);
    QFont font = label->font();
    font.setPixelSize(11);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The splash's lines were laid out for a narrow bitmap font; with the desktop's
// font a line would be clipped, so it shrinks until it fits its label.
void setFittingText(QLabel* label, const QString& text) {
    QFont font = label->font();
    font.setPixelSize(11);
    while (font.pixelSize() > 7 && QFontMetrics(font).horizontalAdvance(text) > label->width())
        font.setPixelSize(font.pixelSize() - 1);
    label->setFont(font);
    label->setText(text);
}

}  // namespace

TRerEvo::TRerEvo(std::string firstArg, QWidget* parent)
    // Override-redirect: no window manager places, tiles, frames, focuses or
    // lists the tag, so it stands exactly where it puts itself under every one;
    // staying on top is then its own job (keepAboveManagedWindows).
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                          | Qt::X11BypassWindowManagerHint),
      A(std::move(firstArg)) {
    // The pictures live in a static library; naming them keeps the linker from dropping them.
    Q_INIT_RESOURCE(res);
    setWindowIcon(QIcon(QStringLiteral(":/icon.bmp")));
    // The tag is a glance-only indicator: it must never steal the keyboard.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Qt shows tooltips only in the active window, and the tag never is one.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    keepAboveManagedWindows(this);
    // A window with an alpha channel gets no shadow from compositing window
    // managers (metacity, mutter, muffin draw one around any other
    // override-redirect window). Every pixel of it is painted opaque.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("Zem-Lok(s)"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::ToolTipBase));
    setPalette(palette);
    resize(157, 80);

    CrnTg01 = loadPicture(":/corner01.bmp");
    CrnTg02 = loadPicture(":/corner02.bmp");
    CrnTg03 = loadPicture(":/corner03.bmp");
    CrnTg04 = loadPicture(":/corner04.bmp");

    ZemLks = new QLabel(this);
    ZemLks->setGeometry(0, 0, 101, 65);
    // Top-left, so the picture's device pixels meet the window's one to one.
    ZemLks->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ZemLks->setMouseTracking(true);
    ZemLks->installEventFilter(this);
    setMouseTracking(true);
    installEventFilter(this);

    createSplash();
    createMenu();
    createTimers();
    feed = new IndexFeed(this);
    connect(feed, &IndexFeed::changed, this, &TRerEvo::react);
    connect(feed, &IndexFeed::failed, this, [this](const QString& why) {
        std::fprintf(stderr, "zemlok: cannot hold the working directory: %s\n", qUtf8Printable(why));
        requestClose(1);
    });
    pumpLookoutOnEventLoop();
    handedOver = new QTimer(this);
    handedOver->setSingleShot(true);
    handedOver->setTimerType(Qt::PreciseTimer);
    // The companion has started: this instance ends after half a second.
    handedOver->setInterval(500);
    connect(handedOver, &QTimer::timeout, this, [this] { requestClose(); });
    // The toolkit announces a screen change from inside its own update of the
    // screen list, and placing the tag pumps events: a second change handled
    // in there would remove a screen that the outer update still holds. So
    // the tag is placed only once the update has returned, once for a burst
    // of changes, at the geometry announced last.
    screenSettle = new QTimer(this);
    screenSettle->setSingleShot(true);
    screenSettle->setInterval(0);
    connect(screenSettle, &QTimer::timeout, this, [this] { screenChanged(announcedScreen); });
    watchScreen(QGuiApplication::primaryScreen());
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this](QScreen* screen) {
        watchScreen(screen);
        if (screen) screenChangeLater(screen->geometry());
    });
    FormCreate();
}

TRerEvo::~TRerEvo() {
    if (switchCall) Lookout::get().cancel(switchCall);
}

void TRerEvo::watchScreen(QScreen* screen) {
    disconnect(screenWatch);
    if (screen) screenWatch = connect(screen, &QScreen::geometryChanged, this, &TRerEvo::screenChangeLater);
}

void TRerEvo::screenChangeLater(const QRect& screen) {
    announcedScreen = screen;
    screenSettle->start();
}

void TRerEvo::createSplash() {
    Panel00 = new QFrame(this);
    Panel00->setGeometry(0, 0, 157, 81);
    Panel00->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel00->setLineWidth(2);

    Image = new QLabel(Panel00);
    Image->setGeometry(4, 4, 149, 73);
    Image->setScaledContents(true);
    QFile file(QStringLiteral(":/splash.jpg"));
    QString error;
    const QImage splash = file.open(QIODevice::ReadOnly) ? decodeJpeg(file.readAll(), &error) : QImage();
    if (splash.isNull())
        std::fprintf(stderr, "zemlok: splash picture: %s\n",
                     qUtf8Printable(error.isEmpty() ? file.errorString() : error));
    else
        Image->setPixmap(QPixmap::fromImage(splash));

    const QColor teal(0x00, 0x80, 0x80);
    const QColor maroon(0x80, 0x00, 0x00);
    Title01 = createLabel(Panel00, {12, 13, 126, 13}, teal, true);
    Title01->setText(QStringLiteral("ZemLok 1.0 / xx.xx.14"));
    Labl01 = createLabel(Panel00, {8, 31, 141, 14}, maroon, false);
    Labl02 = createLabel(Panel00, {8, 43, 141, 14}, maroon, false);
    Labl03 = createLabel(Panel00, {8, 55, 141, 14}, maroon, false);
}

QAction* TRerEvo::addFilter(const char* caption, bool checked) {
    QAction* action = Popx->addAction(QString::fromLatin1(caption));
    action->setCheckable(true);
    action->setChecked(checked);
    return action;
}

void TRerEvo::createMenu() {
    Popx = new QMenu(this);
    Popx01 = addFilter("Tag on Green", false);
    Popx02 = addFilter("Tag on Warning", true);
    Popx03 = addFilter("Tag on Alert(s)", true);
    Popx04 = addFilter("Tag on Failure", true);
    Popx->addSeparator();
    Popx05 = Popx->addAction(QStringLiteral("Zoom Tag Out"));
    Popx06 = Popx->addAction(QStringLiteral("Zoom Tag  In"));
    Popx->addSeparator();
    Popx07 = Popx->addAction(QStringLiteral("Close this Tag"));

    connect(Popx, &QMenu::aboutToShow, this, &TRerEvo::PopxPopup);
    connect(Popx01, &QAction::triggered, this, &TRerEvo::Popx01Click);
    connect(Popx02, &QAction::triggered, this, &TRerEvo::Popx02Click);
    connect(Popx05, &QAction::triggered, this, &TRerEvo::Popx05Click);
    connect(Popx06, &QAction::triggered, this, &TRerEvo::Popx06Click);
    connect(Popx07, &QAction::triggered, this, &TRerEvo::Popx07Click);

    // Children leave the context menu to the window, so the splash opens it too.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](QPoint pos) { Popx->popup(mapToGlobal(pos)); });
}

void TRerEvo::createTimers() {
    Tmr01 = new QTimer(this);
    Tmr01->setInterval(1000);
    Tmr02 = new QTimer(this);
    Tmr02->setInterval(2000);
    Tmr03 = new QTimer(this);
    Tmr03->setInterval(2000);
    // The splash (Tmr02's first tick) and the dodge last two seconds to the
    // eye; a coarse timer may move a two-second expiry by up to 100 ms
    // either way, to share a wake-up.
    Tmr02->setTimerType(Qt::PreciseTimer);
    Tmr03->setTimerType(Qt::PreciseTimer);
    connect(Tmr01, &QTimer::timeout, this, &TRerEvo::Tmr01Timer);
    connect(Tmr02, &QTimer::timeout, this, &TRerEvo::Tmr02Timer);
    connect(Tmr03, &QTimer::timeout, this, &TRerEvo::Tmr03Timer);
}

void TRerEvo::FormCreate() { ZoomDiv = 0; }

void TRerEvo::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    FormShow();
}

void TRerEvo::FormShow() {
    if (firstPollDone) return;
    LastColor = 0;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    move(screen.center() - rect().center());
    try {
        names = firstShowDerivation(A);
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "zemlok: cannot read the working directory: %s\n", e.code().message().c_str());
        closeTag(1);
        return;
    }
    // The lookout holds it: a share that does not answer keeps the splash,
    // then a tag that says so, while the window goes on.
    feed->hold(names.workDir);
    setFittingText(Title01, QString::fromStdString(names.title()));
    setFittingText(Labl01, QStringLiteral("Status tag for marker files"));
    setFittingText(Labl02, QStringLiteral("Right click for the menu"));
    setFittingText(Labl03, QStringLiteral("Free to use and to share"));
    Tmr02->start();
}

void TRerEvo::PlaceTag() { PlaceTag(QGuiApplication::primaryScreen()->geometry()); }

void TRerEvo::PlaceTag(const QRect& geometry) {
    if (ZoomDiv == 0) ZoomDiv = 10;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = tagSize(geometry.width(), ZoomDiv);
    const Corner corner = cornerOf(A);
    ZemLks->resize(size);
    resize(size);
    if (corner != Corner::None) move(cornerRect(geometry, size, corner).topLeft());
    // Qt rounds scaled coordinates each on its own, which leaves a gap or an
    // overhang at the screen edge; the native window takes the exact pixels.
    // A geometry that is not the primary screen's own (a test's) has none.
    const QRect deviceScreen = geometry == screen->geometry() ? deviceGeometry(screen) : QRect();
    tagDeviceSize = deviceScreen.isEmpty() ? QSize() : toDevicePixels(size, screen->devicePixelRatio());
    tagDeviceRect = QRect();
    if (tagDeviceSize.isValid() && corner != Corner::None) {
        tagDeviceRect = cornerRect(deviceScreen, tagDeviceSize, corner);
        setDeviceGeometry(this, tagDeviceRect);
    }
    assignPicture();
    QCoreApplication::processEvents();
}

void TRerEvo::screenChanged(const QRect& screen) {
    // Only a placed tag follows the screen: the splash and a switch-mode
    // instance have no corner to keep.
    if (!firstPollDone || !isCornerMode(A)) return;
    PlaceTag(screen);
    if (inPoll) {
        // The poll under way fills at the size it found; the next one acts again.
        LastColor = 0;
        return;
    }
    if (isVisible() && LastColor != 0) fillTag(LastColor, fillPoint(ZemLks->width(), ZemLks->height(), A));
}

void TRerEvo::assignPicture() {
    switch (cornerOf(A)) {
        case Corner::TopLeft:
            picture = &CrnTg01;
            break;
        case Corner::TopRight:
            picture = &CrnTg02;
            break;
        case Corner::BottomLeft:
            picture = &CrnTg03;
            break;
        case Corner::BottomRight:
            picture = &CrnTg04;
            break;
        case Corner::None:
            break;
    }
    renderTag();
}

void TRerEvo::renderTag() {
    // Drawn at device-pixel size with pixel replication, so each triangle stays
    // one uniform colour that the fill can take over whole, at any scale.
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = tagDeviceSize.isValid() ? tagDeviceSize : (QSizeF(ZemLks->size()) * dpr).toSize();
    if (picture) {
        tagPixels = picture->scaled(pixels, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    } else {
        tagPixels = QImage(pixels, QImage::Format_RGB32);
        tagPixels.fill(palette().color(QPalette::Window));
    }
    tagPixels.setDevicePixelRatio(dpr);
    ZemLks->setPixmap(QPixmap::fromImage(tagPixels));
}

void TRerEvo::fillTag(StatusColor c, QPoint at) {
    const qreal dpr = tagPixels.devicePixelRatio();
    floodFill(tagPixels, (QPointF(at) * dpr).toPoint(), toQColor(c).rgb());
    ZemLks->setPixmap(QPixmap::fromImage(tagPixels));
}

void TRerEvo::Tmr01Timer() {
    if (!firstPollDone) return;
    const StatusColor before = feed->index().level();
    const DirIndex& entries = feed->update();
    // A step under way writes this instance's own signal too, and takes it
    // back if its companion fails to start: not a close until it answers. A
    // step stuck in a share stops no close for longer than two seconds, nor
    // does one whose answer waits to be acted on. One that handed over has
    // written it for good: this instance ends on its own.
    const bool ownSignalInFlight =
        (switchCall != 0 && !switchSince.hasExpired(2000)) || switched || handedOver->isActive();
    if (!ownSignalInFlight && watcherSaysClose(A, names, entries)) {
        requestClose();
        return;
    }
    // Where no event tells of changes, this tick's read of the directory is
    // as good as the poll's: a new level found here is acted on now.
    if (entries.level() != before && !inPoll) Tmr02Timer();
}

void TRerEvo::Tmr02Timer() {
    if (Tmr03->isActive()) return;
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    Tmr02->stop();
    inPoll = true;
    // A close asked for while this poll pumped events lands once it returns.
    const auto closeLater = qScopeGuard([this] {
        inPoll = false;
        if (closePending) closeTag(closeStatus);
    });

    if (!firstPollDone) {
        Image->hide();
        if (isCornerMode(A)) PlaceTag();
        Tmr02->setInterval(1000);
        Tmr02->setTimerType(Qt::CoarseTimer);  // the polls may share wake-ups with the watcher
        Tmr01->start();
        Panel00->hide();
        firstPollDone = true;
        if (closePending) {
            QGuiApplication::restoreOverrideCursor();
            return;
        }
    }

    // Re-made, mounted over or unmounted: the lookout looks, and the index
    // follows once it answers.
    feed->refresh();
    const DirIndex& entries = feed->update();
    const StatusColor found = scan(entries);
    if (!isCornerMode(A)) {
        stepHandOver(found, entries);
        hideTag();
        endPoll();
        return;
    }
    if (found == LastColor) {
        if (isVisible()) updateToolTip(found);  // the same level, but its markers may have changed
        endPoll();
        return;
    }
    LastColor = found;

    const bool filtered =
        (found == color::Green && !Popx01->isChecked()) || (found == color::Warning && !Popx02->isChecked())
        || (found == color::Alert && !Popx03->isChecked()) || (found == color::Failure && !Popx04->isChecked());
    if (filtered) {
        hideTag();
        endPoll();
        return;
    }

    updateToolTip(found);
    const QPoint at = fillPoint(ZemLks->width(), ZemLks->height(), A);
    show();
    assignPicture();
    QCoreApplication::processEvents();
    if (closePending) {
        QGuiApplication::restoreOverrideCursor();
        return;
    }
    fillTag(found, at);
    endPoll();
}

// The hand-over step runs in the lookout (it opens the companion, which may
// lie on a share that stopped answering, and writes into the directory); its
// answer is acted on from the event loop whenever it comes. One step at a
// time, none once one handed over, and none while the index shows no
// companion to start (the step would read the directory for nothing).
void TRerEvo::stepHandOver(StatusColor found, const DirIndex& entries) {
    if (switchCall != 0 || switched || handedOver->isActive() || !companionDue(found, A, entries)) return;
    switchCall = Lookout::get().switchOver(entries.lookoutDir(), names.workDir, found, A, [this](const Answer& a) {
        switchCall = 0;
        switched = a;
        // Handed on inside an update too: acted on once that has returned.
        QMetaObject::invokeMethod(this, &TRerEvo::takeSwitchAnswer, Qt::QueuedConnection);
    });
    switchSince.start();
}

void TRerEvo::takeSwitchAnswer() {
    if (!switched) return;
    const Answer step = *std::exchange(switched, std::nullopt);
    if (!step.complaint.empty()) std::fprintf(stderr, "zemlok: %s\n", step.complaint.c_str());
    // The signals the step wrote are no news: taken in now, their events
    // never call for a poll of their own.
    if (step.touchedDirectory && !inPoll) feed->update();
    if (step.handedOver) {
        // Neither a poll nor the watcher acts again: the instance ends.
        Tmr01->stop();
        Tmr02->stop();
        handedOver->start();
    }
}

// A marker or signal changed: the watcher and the poll run now instead of at
// their next tick. Their one-second rhythm goes on from here.
void TRerEvo::react() {
    if (!Tmr01->isActive()) return;  // before the first poll, or closing
    if (inPoll) {
        // This poll has scanned already; look again once it is done.
        QTimer::singleShot(50, this, &TRerEvo::react);
        return;
    }
    Tmr01Timer();
    if (Tmr01->isActive() && !closePending) Tmr02Timer();
}

void TRerEvo::endPoll() {
    Tmr02->start();
    QGuiApplication::restoreOverrideCursor();
}

void TRerEvo::updateToolTip(StatusColor c) {
    const DirReading reading = feed->index().watching() ? DirReading::Notified : DirReading::EverySecond;
    QString lines = markerToolTip(names.workDir, markerNames(feed->index(), c), reading);
    if (!feed->answering()) lines = QStringLiteral("The directory is not answering; as it last read:\n") + lines;
    const QString text = toolTipHtml(lines);
    if (text == ZemLks->toolTip()) return;
    ZemLks->setToolTip(text);
    // An open tooltip keeps the text it was opened with unless shown again.
    if (QToolTip::isVisible() && ZemLks->underMouse()) QToolTip::showText(QCursor::pos(), text, ZemLks);
}

void TRerEvo::Tmr03Timer() {
    // Shown under a pointer that rests in the corner, the tag would catch its
    // clicks and step aside again only once it moves: wait another round.
    if (pointerInDodgeZone()) {
        pointerRested = true;
        Tmr03->start();
        return;
    }
    Tmr03->stop();
    LastColor = 0;
    if (std::exchange(pointerRested, false) && !inPoll) {
        // Away for longer than a dodge: show what the directory says now (or
        // stay hidden for a filtered level), not the picture of back then.
        Tmr02Timer();
        return;
    }
    show();
}

bool TRerEvo::eventFilter(QObject* watched, QEvent* event) {
    // Qt rounds a pointer on the outermost device pixels to a point past the
    // window's scaled size, where no child is found: the form gets those moves.
    const bool overTag = watched == ZemLks || (watched == this && Panel00 && !Panel00->isVisible());
    if (overTag && event->type() == QEvent::MouseMove) {
        // In device pixels, which the tag's edges are exact in.
        const QPointF pos = static_cast<QMouseEvent*>(event)->position() * devicePixelRatioF();
        ZemLksMouseMove(qRound(pos.x()), qRound(pos.y()));
        return true;  // handled once: it must not reach the form again from ZemLks
    }
    return QWidget::eventFilter(watched, event);
}

void TRerEvo::ZemLksMouseMove(int x, int y) {
    const qreal dpr = devicePixelRatioF();
    QSize size = deviceSize(this);
    if (size.isEmpty()) size = (QSizeF(this->size()) * dpr).toSize();
    if (inDodgeZone(x, y, size.width(), size.height(), A, dpr)) {
        hideTag();
        Tmr03->start();
    }
}

bool TRerEvo::pointerInDodgeZone() const {
    // The tag is hidden: where the pointer would be on it, were it shown; in
    // device pixels where the tag was placed in them, as for the dodge itself.
    if (const std::optional<QPoint> pointer = devicePointer(); pointer && tagDeviceRect.isValid()) {
        const QPoint p = *pointer - tagDeviceRect.topLeft();
        return tagDeviceRect.contains(*pointer)
               && inDodgeZone(p.x(), p.y(), tagDeviceRect.width(), tagDeviceRect.height(), A, devicePixelRatioF());
    }
    const QPoint p = QCursor::pos() - geometry().topLeft();
    return rect().contains(p) && inDodgeZone(p.x(), p.y(), width(), height(), A);
}

void TRerEvo::hideTag() {
    // What belongs to the tag goes with it: a menu left open would act on a
    // tag the user cannot see.
    Popx->hide();
    QToolTip::hideText();
    hide();
}

void TRerEvo::PopxPopup() {
    Popx05->setEnabled(ZoomDiv != 5);
    Popx06->setEnabled(ZoomDiv != 20);
}

void TRerEvo::Popx01Click() {
    if (!Popx01->isChecked() && LastColor == color::Green) hideTag();
}

void TRerEvo::Popx02Click() {
    if (!Popx02->isChecked() && LastColor == color::Warning) hideTag();
}

void TRerEvo::Popx05Click() {
    LastColor = 0;
    ZoomDiv = std::max(ZoomDiv - 5, 5);
    PlaceTag();
}

void TRerEvo::Popx06Click() {
    LastColor = 0;
    ZoomDiv = std::min(ZoomDiv + 5, 20);
    PlaceTag();
}

void TRerEvo::Popx07Click() { requestClose(); }

void TRerEvo::requestClose(int status) {
    if (inPoll) {
        closePending = true;
        closeStatus = status;
    } else {
        closeTag(status);
    }
}

void TRerEvo::closeTag(int status) {
    Tmr01->stop();
    Tmr02->stop();
    Tmr03->stop();
    close();
    emit tagClosed(status);
}
