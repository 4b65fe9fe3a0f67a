// SPDX-License-Identifier: MIT
// The tag window's construction: its components, the splash, the menu and
// the timers, wired to the handlers of Unit1.cpp.
#include <QAction>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "Unit1.h"
#include "indexfeed.h"
#include "lookoutkeeper.h"
#include "jpegdecode.h"
#include "lookout/client.h"
#include "tagsurface.h"
#include "x11hints.h"

using namespace zemlok;

namespace {

// Read as BMP and nothing else: a reader left to guess asks every image
// plugin installed, which maps them all (and their libraries) into the tag
// for as long as it runs.
QImage loadPicture(const char* resource) {
    QImageReader reader(QString::fromLatin1(resource), "BMP");
    reader.setAutoDetectImageFormat(false);
    return reader.read().convertToFormat(QImage::Format_RGB32);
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

}  // namespace

TRerEvo::TRerEvo(std::string firstArg, zemlok::lookout::Lookout& lookout, QWidget* parent)
    // Override-redirect: no window manager places, tiles, frames, focuses or
    // lists the tag, so it stands exactly where it puts itself under every one;
    // staying on top is then its own job (keepAboveManagedWindows).
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                          | Qt::X11BypassWindowManagerHint),
      A(std::move(firstArg)),
      lookout_(lookout) {
    // The pictures live in a static library; naming them keeps the linker from dropping them.
    Q_INIT_RESOURCE(res);
    setWindowIcon(QIcon(QPixmap::fromImage(loadPicture(":/icon.bmp"))));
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
    surface = std::make_unique<TagSurface>(this, ZemLks,
                                           std::array<const QImage*, 4>{&CrnTg01, &CrnTg02, &CrnTg03, &CrnTg04});
    setMouseTracking(true);
    installEventFilter(this);

    createSplash();
    createMenu();
    createTimers();
    feed = new IndexFeed(lookout_, this);
    connect(feed, &IndexFeed::changed, this, &TRerEvo::react);
    keeper = new LookoutKeeper(lookout_, this);
    connect(keeper, &LookoutKeeper::changed, this, &TRerEvo::react);
    connect(keeper, &LookoutKeeper::restarted, this, &TRerEvo::lookoutRestarted);
    handedOver = new QTimer(this);
    handedOver->setSingleShot(true);
    handedOver->setTimerType(Qt::PreciseTimer);
    // The companion has started: this instance ends after half a second.
    handedOver->setInterval(500);
    connect(handedOver, &QTimer::timeout, this, [this] { closeTag(); });
    // The toolkit announces a screen change from inside its own update of the
    // screen list: the tag is placed only once the update has returned, on
    // its monitor as the server lists it then. Which of the toolkit's signals
    // a change of the layout raises depends on the order the server's notices
    // come in (a new primary may be announced before the old one's removal,
    // or the other way round), and it may miss one of a burst for good: every
    // one of them is heard, and so is the server itself. The toolkit moves a
    // window left on a removed screen after the tag was placed: the tag is
    // placed once more when the burst has been quiet for a while.
    screenSettle = new QTimer(this);
    screenSettle->setSingleShot(true);
    screenSettle->setInterval(0);
    connect(screenSettle, &QTimer::timeout, this, &TRerEvo::followScreen);
    screenQuiet = new QTimer(this);
    screenQuiet->setSingleShot(true);
    screenQuiet->setInterval(300);
    connect(screenQuiet, &QTimer::timeout, this, &TRerEvo::followScreen);
    for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watchScreen(screen);
        screenChangeLater();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &TRerEvo::screenChangeLater);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &TRerEvo::screenChangeLater);
    watchLayout(this, [this] { screenChangeLater(); });
}

TRerEvo::~TRerEvo() {
    if (switchCall) lookout_.cancel(switchCall);
    // The busy cursor is the application's: a window that goes mid-poll
    // (its steps still to come from the event loop) must give it back.
    if (machine.polling()) QGuiApplication::restoreOverrideCursor();
}

// Any screen's, not only the primary's: the one that becomes primary may
// change before it does. The connection goes with the screen.
void TRerEvo::watchScreen(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, &TRerEvo::screenChangeLater);
}

void TRerEvo::screenChangeLater() {
    screenSettle->start();
    screenQuiet->start();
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

// At a display scale the toolkit has enlarged the window by the scale (236 x
// 120 device pixels at 1.5): shrunk again by it, the splash ends at roughly
// its design size of 157 x 80 in pixels, as on a 96-dpi screen. Sizes,
// positions and the panel's bevel; the labels' fonts follow in
// setFittingText. The tag is not affected: placeTag sizes it anew.
void TRerEvo::shrinkToDesignPixels() {
    const qreal ratio = devicePixelRatioF();
    if (qFuzzyCompare(ratio, 1.0)) return;
    const auto scaled = [ratio](const QRect& r) {
        const auto s = [ratio](int v) { return qRound(v / ratio); };
        return QRect(QPoint(s(r.left()), s(r.top())), QPoint(s(r.left() + r.width()) - 1, s(r.top() + r.height()) - 1));
    };
    // From the design values, so that a second run changes nothing.
    resize(scaled(QRect(0, 0, 157, 80)).size());
    Panel00->setGeometry(scaled({0, 0, 157, 81}));
    Panel00->setLineWidth(std::max(1, qRound(2 / ratio)));
    Image->setGeometry(scaled({4, 4, 149, 73}));
    Title01->setGeometry(scaled({12, 13, 126, 13}));
    Labl01->setGeometry(scaled({8, 31, 141, 14}));
    Labl02->setGeometry(scaled({8, 43, 141, 14}));
    Labl03->setGeometry(scaled({8, 55, 141, 14}));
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

    connect(Popx, &QMenu::aboutToShow, this, &TRerEvo::updateZoomItems);
    connect(Popx01, &QAction::triggered, this, &TRerEvo::greenFilterToggled);
    connect(Popx02, &QAction::triggered, this, &TRerEvo::warningFilterToggled);
    connect(Popx05, &QAction::triggered, this, &TRerEvo::zoomOut);
    connect(Popx06, &QAction::triggered, this, &TRerEvo::zoomIn);
    connect(Popx07, &QAction::triggered, this, &TRerEvo::closeFromMenu);
    // Every filter is read at the next tick, which an idle tag asleep needs.
    for (QAction* filter : {Popx01, Popx02, Popx03, Popx04})
        connect(filter, &QAction::toggled, this, &TRerEvo::resumeRhythm);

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
    // Precise, all three: the splash (Tmr02's first tick) and the dodge last
    // two seconds to the eye, where a coarse timer may move an expiry by up
    // to 100 ms; and Tmr01, restarted just after Tmr02, must come due after
    // it, which rounding could turn round.
    Tmr01->setTimerType(Qt::PreciseTimer);
    Tmr02->setTimerType(Qt::PreciseTimer);
    Tmr03->setTimerType(Qt::PreciseTimer);
    connect(Tmr01, &QTimer::timeout, this, &TRerEvo::watchForCloseSignal);
    connect(Tmr02, &QTimer::timeout, this, &TRerEvo::tick);
    connect(Tmr03, &QTimer::timeout, this, &TRerEvo::endDodge);
}
