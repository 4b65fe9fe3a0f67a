// SPDX-License-Identifier: MIT
// TRerEvo on a real X screen: splash, placement and zoom, the poll's colours
// and filters, the menu, the dodge and the close paths.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "desk/pick.h"
#include "desk/placement.h"
#include "drawing/tagsurface.h"
#include "feeds/indexfeed.h"
#include "form/Unit1.h"
#include "helper/start.h"

using namespace zemlok;

namespace {

const QRgb silver = qRgb(0xC0, 0xC0, 0xC0);
const QRgb navy = qRgb(0x00, 0x00, 0x80);

QRgb rgbOf(StatusColor c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

QSize screenSize() { return QGuiApplication::primaryScreen()->geometry().size(); }

}  // namespace

// A tag started in a private marker directory of its own.
//
// TagProbe is the window's one friend: the tests reach its insides only
// through the calls below, which drive it as its timers, its pointer and
// its screen would.
class TagProbe {
public:
    explicit TagProbe(const char* arg) {
        QDir::setCurrent(dir.path());
        form = std::make_unique<TRerEvo>(arg, *lookout, *desk);
    }
    void show() {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The lookout holds the directory: the index reads it from its answer on.
        QTRY_VERIFY(form->feed->held());
    }

    // A poll as its timer starts it, run to its end: its steps come from
    // the event loop.
    void poll() {
        form->poll();
        finishPoll();
    }
    // The watcher's own tick, and the dodge timer's, with any poll they start.
    void watch() {
        form->watchForCloseSignal();
        finishPoll();
    }
    void endDodge() {
        form->endDodge();
        finishPoll();
    }
    // A poll begun as its timer begins it, its steps left to the event loop.
    void beginPoll() { form->poll(); }
    bool polling() const { return form->machine.polling(); }
    // (x, y) in device pixels from the window's top-left corner.
    void pointerAt(int x, int y) { form->pointerMoved(x, y); }
    void place() { form->placeTag(); }
    // Placed anew at `zoomDiv`; the next poll acts whatever it finds.
    void zoomTo(int zoomDiv) {
        form->ZoomDiv = zoomDiv;
        form->placeTag();
        form->machine.forget();
    }
    void screenChanged(const QRect& screen) { form->screenChanged({screen, {}}); }
    // The primary screen the tag reads from now on; announced with the
    // toolkit's own signals.
    void primaryBecomes(const QRect& screen) {
        form->monitorNow = [screen] { return TRerEvo::Stand{screen, {}}; };
    }

    StatusColor lastColor() const { return form->machine.lastColor(); }
    int zoomDiv() const { return form->ZoomDiv; }
    const std::string& arg() const { return form->A; }
    IndexFeed* feed() const { return form->feed; }
    QLabel* picture() const { return form->ZemLks; }
    QFrame* splash() const { return form->Panel00; }
    QLabel* splashImage() const { return form->Image; }
    // 0 the title, 1 to 3 the lines below it.
    QLabel* splashLine(int i) const {
        return std::array<QLabel*, 4>{form->Title01, form->Labl01, form->Labl02, form->Labl03}[i];
    }
    QMenu* menu() const { return form->Popx; }
    // 1 "Tag on Green" to 7 "Close this Tag".
    QAction* item(int n) const {
        return std::array<QAction*, 7>{form->Popx01, form->Popx02, form->Popx03, form->Popx04,
                                       form->Popx05, form->Popx06, form->Popx07}[n - 1];
    }
    QTimer* watchTimer() const { return form->Tmr01; }
    QTimer* pollTimer() const { return form->Tmr02; }
    QTimer* dodgeTimer() const { return form->Tmr03; }

    void touch(const QString& name) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    void remove(const QString& name) { QVERIFY(QFile::remove(dir.filePath(name))); }
    // A name given as raw bytes, which need not be valid UTF-8.
    void touchBytes(const QByteArray& name) {
        const int fd = ::open(QFile::encodeName(dir.path()) + '/' + name, O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    // The tooltip as the user reads it.
    QString toolTip() const {
        QTextDocument doc;
        doc.setHtml(form->ZemLks->toolTip());
        return doc.toPlainText();
    }
    // The tag's picture as painted, at device-pixel size (fill included).
    const QImage& image() const { return form->surface->pixels(); }
    QRgb pixelAt(QPoint logical) const {
        return image().pixel((QPointF(logical) * image().devicePixelRatio()).toPoint());
    }
    QRgb cornerColor() const { return pixelAt(fillPoint(picture()->width(), picture()->height(), arg())); }
    // The picture corner opposite the screen corner lies in the navy triangle.
    QRgb farColor() const {
        const int right = picture()->width() - 1;
        const int bottom = picture()->height() - 1;
        switch (cornerOf(arg())) {
            case Corner::TopLeft: return pixelAt({right, bottom});
            case Corner::TopRight: return pixelAt({0, bottom});
            case Corner::BottomLeft: return pixelAt({right, 0});
            default: return pixelAt({0, 0});
        }
    }

    QTemporaryDir dir;
    // Its calls run on lanes of the test's process, as a tool's do.
    std::unique_ptr<zemlok::lookout::Lookout> lookout = zemlok::helper::localLookout();
    // The desk the program would pick: X11 on the test's screen.
    std::unique_ptr<Desk> desk = pickDesk();
    std::unique_ptr<TRerEvo> form;

private:
    void finishPoll() {
        QElapsedTimer waited;
        waited.start();
        while (form->machine.polling() && !waited.hasExpired(5000)) QTest::qWait(1);
        QVERIFY2(!form->machine.polling(), "the poll never ended");
    }
};

namespace {

using Clock = std::chrono::steady_clock;  // the monotonic clock the toolkit's timers run on

qint64 msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// When `watched` first gets an event of `type`.
class EventTime : public QObject {
public:
    EventTime(QObject* watched, QEvent::Type type) : type_(type) { watched->installEventFilter(this); }
    std::optional<Clock::time_point> at;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (!at && event->type() == type_) at = Clock::now();
        return false;
    }

private:
    const QEvent::Type type_;
};

// Runs `act` from the event loop (ahead of anything posted at low priority)
// once `watched` first gets an event of `type`.
class AfterEvent : public QObject {
public:
    AfterEvent(QObject* watched, QEvent::Type type, std::function<void()> act) : type_(type), act_(std::move(act)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (act_ && event->type() == type_)
            QMetaObject::invokeMethod(this, std::exchange(act_, nullptr), Qt::QueuedConnection);
        return false;
    }

private:
    const QEvent::Type type_;
    std::function<void()> act_;
};

// Returns `phase` ms (to 5 ms) into a second of the clock.
void waitForPhase(qint64 phase) {
    const auto intoSecond = [] { return msBetween(Clock::time_point(), Clock::now()) % 1000; };
    while (intoSecond() < phase || intoSecond() > phase + 5) QThread::usleep(500);
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        const QSize s = screenSize();
        QVERIFY2(s == QSize(1366, 768) || s == QSize(1920, 1080), "the tables are for 1366x768 and 1920x1080");
    }

    // A busy cursor left behind is the fault of the test that left it, not of
    // every later one that checks for it.
    void cleanup() {
        const bool left = QGuiApplication::overrideCursor() != nullptr;
        while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
        QVERIFY2(!left, "a busy cursor outlived the test");
    }

    void splashIsCentredAtDesignSizeWithTitle_data() {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QString>("title");
        QTest::newRow("corner") << "04"
                                << "ZemLok 1.0 / 21.03.14";
        QTest::newRow("SW3") << "SW3"
                             << "DerIr3 1.0 / 21.03.14";
        QTest::newRow("SWX") << "SWX"
                             << "RevEvU 1.0 / 21.03.14";
        QTest::newRow("none") << ""
                              << "ZemLok 1.0 / 21.03.14";
        QTest::newRow("1") << "1"
                           << "DerIr 1.0 / 21.03.14";
    }

    void splashIsCentredAtDesignSizeWithTitle() {
        QFETCH(QString, arg);
        QFETCH(QString, title);
        TagProbe tag(arg.toLatin1().constData());
        tag.show();
        QCOMPARE(tag.form->size(), QSize(157, 80));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QVERIFY(qAbs(tag.form->geometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(tag.form->geometry().center().y() - screen.center().y()) <= 1);
        QVERIFY(tag.splash()->isVisible());
        QCOMPARE(tag.splashLine(0)->text(), title);
        QCOMPARE(tag.form->windowTitle(), QStringLiteral("Zem-Lok(s)"));
        QVERIFY(tag.pollTimer()->isActive());
        QCOMPARE(tag.pollTimer()->interval(), 2000);
        QVERIFY(!tag.watchTimer()->isActive());
        QVERIFY(!tag.splashImage()->pixmap().isNull());
        // Every splash line is readable whole within its label.
        for (QLabel* line : {tag.splashLine(0), tag.splashLine(1), tag.splashLine(2), tag.splashLine(3)}) {
            QVERIFY(!line->text().isEmpty());
            QVERIFY2(QFontMetrics(line->font()).horizontalAdvance(line->text()) <= line->width(),
                     qPrintable(line->text()));
        }
    }

    void placesTagInItsCorner_data() {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<int>("zoomDiv");
        QTest::addColumn<QRect>("geometry");
        // Tag sizes by divisor, worked out by hand from the screen widths.
        const QList<std::pair<int, QSize>> sizes =
            screenSize().width() == 1366
                ? QList<std::pair<int, QSize>>{{5, {409, 273}}, {10, {204, 136}}, {15, {136, 91}}, {20, {102, 68}}}
                : QList<std::pair<int, QSize>>{{5, {576, 384}}, {10, {288, 192}}, {15, {192, 128}}, {20, {144, 96}}};
        const QSize screen = screenSize();
        for (const auto& [div, s] : sizes) {
            const int right = screen.width() - s.width();
            const int bottom = screen.height() - s.height();
            QTest::addRow("01 /%d", div) << "01" << div << QRect(QPoint(0, 0), s);
            QTest::addRow("02 /%d", div) << "02" << div << QRect(QPoint(right, 0), s);
            QTest::addRow("03 /%d", div) << "03" << div << QRect(QPoint(0, bottom), s);
            QTest::addRow("04 /%d", div) << "04" << div << QRect(QPoint(right, bottom), s);
        }
    }

    void placesTagInItsCorner() {
        QFETCH(QString, arg);
        QFETCH(int, zoomDiv);
        QFETCH(QRect, geometry);
        TagProbe tag(arg.toLatin1().constData());
        tag.show();
        tag.zoomTo(zoomDiv);
        QCOMPARE(tag.form->geometry(), geometry);
        QCOMPARE(tag.picture()->geometry(), QRect(QPoint(0, 0), geometry.size()));
        // The picture is stretched crisp: the fill point lands in a pure silver triangle.
        QCOMPARE(tag.cornerColor(), silver);
        QCOMPARE(tag.farColor(), navy);
    }

    void firstPollPlacesTheDefaultTag() {
        TagProbe tag("04");
        tag.show();
        tag.poll();
        const QRect expected = screenSize().width() == 1366 ? QRect(1162, 632, 204, 136) : QRect(1632, 888, 288, 192);
        QCOMPARE(tag.form->geometry(), expected);
        QCOMPARE(tag.zoomDiv(), 10);
    }

    void cornerlessArgumentGetsSizeButStaysPut() {
        TagProbe tag("1");
        tag.show();
        const QPoint before = tag.form->pos();
        tag.place();
        QCOMPARE(tag.form->pos(), before);
        QCOMPARE(tag.form->size(), tagSize(screenSize().width(), 10));
    }

    void fillPointsForDefaultTagOnWideScreen_data() {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QPoint>("point");
        QTest::newRow("01") << "01" << QPoint(48, 32);
        QTest::newRow("02") << "02" << QPoint(240, 32);
        QTest::newRow("03") << "03" << QPoint(48, 64);
        QTest::newRow("04") << "04" << QPoint(240, 64);
        QTest::newRow("no corner") << "1" << QPoint(48, 32);
    }

    void fillPointsForDefaultTagOnWideScreen() {
        QFETCH(QString, arg);
        QFETCH(QPoint, point);
        QCOMPARE(fillPoint(288, 192, arg.toStdString()), point);
    }

    void zoomStepsWithinLimitsAndMenuFollows_data() {
        QTest::addColumn<QString>("clicks");  // 'o' Zoom Tag Out, 'i' Zoom Tag  In
        QTest::addColumn<int>("zoomDiv");
        QTest::addColumn<bool>("outEnabled");
        QTest::addColumn<bool>("inEnabled");
        QTest::newRow("default") << "" << 10 << true << true;
        QTest::newRow("out") << "o" << 5 << false << true;
        QTest::newRow("out past limit") << "oo" << 5 << false << true;
        QTest::newRow("in") << "i" << 15 << true << true;
        QTest::newRow("in to limit") << "ii" << 20 << true << false;
        QTest::newRow("in past limit") << "iii" << 20 << true << false;
        QTest::newRow("round trip") << "oii" << 15 << true << true;
    }

    void zoomStepsWithinLimitsAndMenuFollows() {
        QFETCH(QString, clicks);
        QFETCH(int, zoomDiv);
        QFETCH(bool, outEnabled);
        QFETCH(bool, inEnabled);
        TagProbe tag("04");
        tag.show();
        tag.poll();
        for (QChar c : clicks) {
            tag.poll();  // acts: the zoom before it made it forget
            QCOMPARE(tag.lastColor(), color::None);
            (c == 'o' ? tag.item(5) : tag.item(6))->trigger();
            QCOMPARE(tag.lastColor(), StatusColor{0});
        }
        QCOMPARE(tag.zoomDiv(), zoomDiv);
        emit tag.menu()->aboutToShow();
        QCOMPARE(tag.item(5)->isEnabled(), outEnabled);
        QCOMPARE(tag.item(6)->isEnabled(), inEnabled);
        // Resized against its corner: still flush with the bottom-right of the screen.
        QCOMPARE(tag.form->geometry().bottomRight(), QGuiApplication::primaryScreen()->geometry().bottomRight());
        QCOMPARE(tag.form->size(), tagSize(screenSize().width(), zoomDiv));
    }

    void menuHasItsCaptionsAndMarks() {
        TagProbe tag("01");
        QStringList captions;
        QList<bool> checks;
        for (QAction* a : tag.menu()->actions()) {
            captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
            checks << a->isChecked();
        }
        QCOMPARE(captions, (QStringList{"Tag on Green", "Tag on Warning", "Tag on Alert(s)", "Tag on Failure", "-",
                                        "Zoom Tag Out", "Zoom Tag  In", "-", "Close this Tag"}));
        QCOMPARE(checks, (QList<bool>{false, true, true, true, false, false, false, false, false}));
    }

    void rightClickOnSplashOpensTheMenu() {
        TagProbe tag("04");
        tag.show();
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), tag.splashLine(2)->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(tag.splashLine(2), &click);
        QTRY_VERIFY(tag.menu()->isVisible());
        tag.menu()->hide();
    }

    void firstPollReplacesSplashWithSilverTag() {
        TagProbe tag("01");
        tag.show();
        tag.poll();
        // Gone, not hidden: a screen reader lists hidden children.
        QVERIFY(!tag.splash() && !tag.splashImage() && !tag.splashLine(0));
        QCOMPARE(tag.form->findChildren<QLabel*>(), QList<QLabel*>{tag.picture()});
        QCOMPARE(tag.form->pos(), QPoint(0, 0));
        QCOMPARE(tag.lastColor(), color::None);
        QVERIFY(tag.watchTimer()->isActive());
        QVERIFY(tag.pollTimer()->isActive());
        QCOMPARE(tag.pollTimer()->interval(), 1000);
        QVERIFY(tag.form->isVisible());
        QCOMPARE(tag.cornerColor(), silver);
    }

    void statusDecidesVisibilityAndColour_data() {
        QTest::addColumn<QStringList>("markers");
        QTest::addColumn<QString>("unchecked");  // filters switched off before the poll, by index 1..4
        QTest::addColumn<bool>("visible");
        QTest::addColumn<StatusColor>("color");
        QTest::newRow("none") << QStringList{} << "" << true << color::None;
        QTest::newRow("failure over green") << QStringList{"a.Flr", "b.Grn"} << "" << true << color::Failure;
        QTest::newRow("alert, upper case") << QStringList{"ALARM.RED"} << "" << true << color::Alert;
        QTest::newRow("warning") << QStringList{"job.Yel"} << "" << true << color::Warning;
        QTest::newRow("green hidden by default") << QStringList{"ok.Grn"} << "" << false << color::Green;
        QTest::newRow("warning filtered") << QStringList{"job.Yel"} << "2" << false << color::Warning;
        QTest::newRow("alert filtered") << QStringList{"x.Red"} << "3" << false << color::Alert;
        QTest::newRow("failure filtered") << QStringList{"x.Flr"} << "4" << false << color::Failure;
        QTest::newRow("none is never filtered") << QStringList{} << "234" << true << color::None;
    }

    void statusDecidesVisibilityAndColour() {
        QFETCH(QStringList, markers);
        QFETCH(QString, unchecked);
        QFETCH(bool, visible);
        QFETCH(StatusColor, color);
        TagProbe tag("03");
        for (const QString& m : markers) tag.touch(m);
        const QList<QAction*> filters{tag.item(1), tag.item(2), tag.item(3), tag.item(4)};
        for (QChar i : unchecked) filters[i.digitValue() - 1]->setChecked(false);
        tag.show();
        tag.poll();
        QCOMPARE(tag.lastColor(), color);
        QCOMPARE(tag.form->isVisible(), visible);
        if (visible) {
            QCOMPARE(tag.cornerColor(), rgbOf(color));
            QCOMPARE(tag.farColor(), navy);
        }
    }

    void greenShowsOnceCheckedAndHidesAtOnceWhenUnchecked() {
        TagProbe tag("02");
        tag.touch("ok.Grn");
        tag.show();
        tag.item(1)->trigger();
        QVERIFY(tag.item(1)->isChecked());
        tag.poll();
        QVERIFY(tag.form->isVisible());
        QCOMPARE(tag.cornerColor(), rgbOf(color::Green));
        tag.item(1)->trigger();
        QVERIFY(!tag.form->isVisible());
        // Checking it again does not show the tag before the status changes.
        tag.item(1)->trigger();
        tag.poll();
        QVERIFY(!tag.form->isVisible());
        tag.remove("ok.Grn");
        tag.poll();
        QVERIFY(tag.form->isVisible());
        QCOMPARE(tag.cornerColor(), silver);
    }

    void alertFilterWaitsForTheNextChange() {
        TagProbe tag("04");
        tag.touch("x.Red");
        tag.show();
        tag.poll();
        tag.item(3)->trigger();
        QVERIFY(tag.form->isVisible());
        QCOMPARE(tag.cornerColor(), rgbOf(color::Alert));
        tag.touch("y.Flr");
        tag.poll();
        tag.remove("y.Flr");
        tag.poll();
        QVERIFY(!tag.form->isVisible());
    }

    void statusChangesRecolourAndSameStatusIsNotRepainted() {
        TagProbe tag("04");
        tag.touch("x.Flr");
        tag.touch("y.Yel");
        tag.show();
        tag.poll();
        QCOMPARE(tag.cornerColor(), rgbOf(color::Failure));
        const qint64 painted = tag.picture()->pixmap().cacheKey();
        tag.poll();
        QCOMPARE(tag.picture()->pixmap().cacheKey(), painted);
        tag.remove("x.Flr");
        tag.poll();
        QCOMPARE(tag.cornerColor(), rgbOf(color::Warning));
        QCOMPARE(tag.farColor(), navy);
    }

    void laterShowKeepsLastColorAndTimer() {
        TagProbe tag("01");
        tag.touch("x.Red");
        tag.show();
        tag.poll();
        tag.form->hide();
        tag.form->show();
        QCOMPARE(tag.lastColor(), color::Alert);
        QCOMPARE(tag.pollTimer()->interval(), 1000);
        QCOMPARE(tag.form->pos(), QPoint(0, 0));
    }

    void zoomOnSplashStillRunsFirstPollSetUpOnce() {
        TagProbe tag("04");
        tag.show();
        tag.item(5)->trigger();
        QCOMPARE(tag.zoomDiv(), 5);
        tag.poll();
        QVERIFY(!tag.splash());
        QVERIFY(tag.watchTimer()->isActive());
        QCOMPARE(tag.pollTimer()->interval(), 1000);
        QCOMPARE(tag.form->size(), tagSize(screenSize().width(), 5));
        QCOMPARE(tag.form->geometry().bottomRight(), QGuiApplication::primaryScreen()->geometry().bottomRight());
    }

    void dodgeZoneIsTheOuterCornerSquare_data() {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<bool>("dodges");
        QTest::newRow("02 at 279") << "02" << QPoint(279, 0) << true;
        QTest::newRow("02 at 278") << "02" << QPoint(278, 0) << false;
        QTest::newRow("02 low") << "02" << QPoint(287, 10) << false;
        QTest::newRow("01 at 9,9") << "01" << QPoint(9, 9) << true;
        QTest::newRow("01 at 10,0") << "01" << QPoint(10, 0) << false;
        QTest::newRow("03 bottom-left") << "03" << QPoint(0, 183) << true;
        QTest::newRow("03 above") << "03" << QPoint(0, 182) << false;
        QTest::newRow("04 bottom-right") << "04" << QPoint(279, 183) << true;
        QTest::newRow("04 left of it") << "04" << QPoint(278, 191) << false;
        QTest::newRow("no corner never") << "1" << QPoint(0, 0) << false;
    }

    void dodgeZoneIsTheOuterCornerSquare() {
        QFETCH(QString, arg);
        QFETCH(QPoint, pointer);
        QFETCH(bool, dodges);
        TagProbe tag(arg.toLatin1().constData());
        tag.show();
        tag.poll();
        tag.form->setFixedSize(288, 192);
        tag.pointerAt(pointer.x(), pointer.y());
        QCOMPARE(tag.form->isVisible(), !dodges);
        QCOMPARE(tag.dodgeTimer()->isActive(), dodges);
    }

    // Device-pixel geometry at desktop scales, on a 1366 x 768 device screen:
    // the size formula's result (in device-independent pixels) scaled with the
    // fraction dropped, flush with both edges of the corner.
    void deviceRectIsFlushAtScale_data() {
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QSize>("size");  // device-independent
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QRect>("device");
        QTest::newRow("1, 04") << 1.0 << QSize(204, 136) << "04" << QRect(1162, 632, 204, 136);
        QTest::newRow("1.25, 04") << 1.25 << QSize(163, 109) << "04" << QRect(1163, 632, 203, 136);
        QTest::newRow("1.25, 02 /5") << 1.25 << QSize(327, 218) << "02" << QRect(958, 0, 408, 272);
        QTest::newRow("1.5, 04: 136 high, not 137") << 1.5 << QSize(136, 91) << "04" << QRect(1162, 632, 204, 136);
        QTest::newRow("1.5, 03 /20") << 1.5 << QSize(67, 45) << "03" << QRect(0, 701, 100, 67);
        QTest::newRow("2, 01") << 2.0 << QSize(102, 68) << "01" << QRect(0, 0, 204, 136);
    }

    void deviceRectIsFlushAtScale() {
        QFETCH(qreal, ratio);
        QFETCH(QSize, size);
        QFETCH(QString, arg);
        QFETCH(QRect, device);
        const QRect rect = cornerRect(QRect(0, 0, 1366, 768), toDevicePixels(size, ratio), cornerOf(arg.toStdString()));
        QCOMPARE(rect, device);
    }

    // The 10 x 10 square is 10 device-independent pixels on a side, measured
    // in device pixels over the window's real size; it always holds the
    // outermost row and column, where a thrown pointer lands.
    void dodgeZoneAtScale_data() {
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QSize>("size");  // device pixels
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<bool>("dodges");
        QTest::newRow("1.25 01 corner") << 1.25 << "01" << QSize(203, 136) << QPoint(0, 0) << true;
        QTest::newRow("1.25 01 inner edge") << 1.25 << "01" << QSize(203, 136) << QPoint(12, 12) << true;
        QTest::newRow("1.25 01 past it") << 1.25 << "01" << QSize(203, 136) << QPoint(13, 0) << false;
        QTest::newRow("1.25 04 corner") << 1.25 << "04" << QSize(203, 136) << QPoint(202, 135) << true;
        QTest::newRow("1.25 04 inner edge") << 1.25 << "04" << QSize(203, 136) << QPoint(191, 124) << true;
        QTest::newRow("1.25 04 past it") << 1.25 << "04" << QSize(203, 136) << QPoint(190, 135) << false;
        QTest::newRow("1.5 03 corner") << 1.5 << "03" << QSize(204, 136) << QPoint(0, 135) << true;
        QTest::newRow("1.5 03 past it") << 1.5 << "03" << QSize(204, 136) << QPoint(0, 121) << false;
        QTest::newRow("2 02 corner") << 2.0 << "02" << QSize(204, 136) << QPoint(203, 0) << true;
        QTest::newRow("2 02 inner edge") << 2.0 << "02" << QSize(204, 136) << QPoint(185, 19) << true;
        QTest::newRow("2 02 past it") << 2.0 << "02" << QSize(204, 136) << QPoint(184, 0) << false;
        QTest::newRow("2 04 corner") << 2.0 << "04" << QSize(204, 136) << QPoint(203, 135) << true;
    }

    void dodgeZoneAtScale() {
        QFETCH(qreal, ratio);
        QFETCH(QString, arg);
        QFETCH(QSize, size);
        QFETCH(QPoint, pointer);
        QFETCH(bool, dodges);
        QCOMPARE(inDodgeZone(pointer.x(), pointer.y(), size.width(), size.height(), arg.toStdString(), ratio), dodges);
    }

    void dodgeReturnsAfterTwoSecondsAndPollActsAgain() {
        TagProbe tag("04");
        tag.touch("x.Red");
        tag.show();
        tag.poll();
        tag.pollTimer()->stop();  // polls are driven by hand here
        QTest::mouseMove(tag.picture(), QPoint(tag.form->width() - 2, tag.form->height() - 2));
        QTRY_VERIFY(!tag.form->isVisible());
        QCOMPARE(tag.dodgeTimer()->interval(), 2000);
        // Away again, so that nothing but the dodge timer decides the return.
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().center());

        // Polls during the dodge do not look at the directory.
        tag.remove("x.Red");
        tag.poll();
        QCOMPARE(tag.lastColor(), color::Alert);
        QTest::qWait(1500);
        QVERIFY(!tag.form->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(tag.form->isVisible(), 1500);
        QVERIFY(!tag.dodgeTimer()->isActive());
        QCOMPARE(tag.lastColor(), StatusColor{0});
        tag.poll();
        QCOMPARE(tag.cornerColor(), silver);
    }

    // The splash and the dodge last two seconds, wherever in the second they
    // begin: a timer that may move its expiry to a round fraction of the
    // second would end them up to 100 ms early. Each is timed from before the
    // call that starts its timer and must never end early. How late it ends,
    // timed from after that call, is printed and not judged: a loaded
    // machine may be late with any one wake-up, so no bound on it holds.
    void splashAndDodgeLastTwoSeconds() {
        {
            TagProbe warm("04");  // the first window of a process loads fonts before its timer starts
            warm.show();
        }
        // Milliseconds past two seconds, from before and from after the start.
        QList<qint64> fromBefore, fromAfter;
        const auto measure = [&](const EventTime& end, const Clock::time_point before, const Clock::time_point after) {
            QTRY_VERIFY_WITH_TIMEOUT(end.at.has_value(), 5000);
            fromBefore << msBetween(before, *end.at) - 2000;
            fromAfter << msBetween(after, *end.at) - 2000;
        };
        for (const qint64 phase : {60, 310, 560, 810}) {
            TagProbe tag("04");
            tag.touch("x.Red");
            const EventTime splashEnd(tag.splashImage(), QEvent::Hide);  // the first poll's first act
            waitForPhase(phase);
            auto before = Clock::now();
            tag.form->show();
            measure(splashEnd, before, Clock::now());

            QCursor::setPos(QGuiApplication::primaryScreen()->geometry().center());
            // The first poll done: the dodge is timed on the placed tag alone.
            QTRY_VERIFY(!tag.polling() && tag.form->isVisible());
            const EventTime back(tag.form.get(), QEvent::Show);
            const QSize device = (QSizeF(tag.form->size()) * tag.form->devicePixelRatioF()).toSize();
            waitForPhase((phase + 250) % 1000);
            before = Clock::now();
            tag.pointerAt(device.width() - 2, device.height() - 2);
            const auto after = Clock::now();
            QVERIFY(!tag.form->isVisible());
            measure(back, before, after);
        }
        QStringList figures;
        for (qsizetype i = 0; i < fromBefore.size(); ++i)
            figures << QStringLiteral("%1 %2..%3").arg(i % 2 ? "dodge" : "splash").arg(fromAfter[i]).arg(fromBefore[i]);
        const QByteArray message = ("ms past two seconds: " + figures.join(QStringLiteral(", "))).toUtf8();
        qInfo("%s", message.constData());
        // A coarse timer may fire up to 5 % early; a precise one never does. How
        // late it is depends on the machine's load: printed above, not judged.
        QVERIFY2(std::all_of(fromBefore.begin(), fromBefore.end(), [](qint64 m) { return m >= 0; }),
                 message.constData());
    }

    void followsScreenChangesAtItsZoom_data() {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<int>("zoomDiv");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("04 smaller") << "04" << 10 << QRect(0, 0, 1024, 600) << QRect(871, 498, 153, 102);
        QTest::newRow("03 smaller, /20") << "03" << 20 << QRect(0, 0, 800, 600) << QRect(0, 560, 60, 40);
        QTest::newRow("01 another primary, /5") << "01" << 5 << QRect(1366, 0, 1280, 1024) << QRect(1366, 0, 384, 256);
        QTest::newRow("02 primary on the left, /15")
            << "02" << 15 << QRect(-1280, 0, 1280, 720) << QRect(-127, 0, 127, 85);
    }

    void followsScreenChangesAtItsZoom() {
        QFETCH(QString, arg);
        QFETCH(int, zoomDiv);
        QFETCH(QRect, screen);
        QFETCH(QRect, geometry);
        TagProbe tag(arg.toLatin1().constData());
        tag.touch("x.Red");
        tag.show();
        tag.poll();
        tag.zoomTo(zoomDiv);
        tag.poll();
        QScreen* primary = QGuiApplication::primaryScreen();
        const QRect real = primary->geometry();

        tag.primaryBecomes(screen);
        emit primary->geometryChanged(screen);
        // Placed once the announcement has returned, never from inside it.
        QCOMPARE(tag.form->geometry().size(), tagSize(screenSize().width(), zoomDiv));
        QTRY_COMPARE(tag.form->geometry(), geometry);
        QCOMPARE(tag.zoomDiv(), zoomDiv);
        QCOMPARE(tag.cornerColor(), rgbOf(color::Alert));  // repainted at once, not at the next change
        QCOMPARE(tag.farColor(), navy);

        // A new primary screen is followed, and so are its later size changes.
        // A burst of announcements is acted on at the layout it leaves, and
        // so is a change told only by a screen's coming or going.
        tag.primaryBecomes(QRect(0, 0, 640, 480));
        emit primary->geometryChanged(QRect(0, 0, 640, 480));
        tag.primaryBecomes(real);
        emit qGuiApp->primaryScreenChanged(primary);
        const QSize size = tagSize(real.width(), zoomDiv);
        const QPoint far(real.right() + 1 - size.width(), real.bottom() + 1 - size.height());
        const QPoint corner = arg == "01"   ? real.topLeft()
                              : arg == "02" ? QPoint(far.x(), real.top())
                              : arg == "03" ? QPoint(real.left(), far.y())
                                            : far;
        QTRY_COMPARE(tag.form->geometry(), QRect(corner, size));
        QCOMPARE(tag.cornerColor(), rgbOf(color::Alert));
        tag.primaryBecomes(screen);
        emit qGuiApp->screenRemoved(primary);
        QTRY_COMPARE(tag.form->geometry(), geometry);
        QCOMPARE(tag.cornerColor(), rgbOf(color::Alert));
    }

    void screenChangeLeavesSplashAndSwitchModeAlone() {
        const QRect smaller(0, 0, 1024, 600);
        TagProbe splash("04");
        splash.show();
        const QRect before = splash.form->geometry();
        splash.screenChanged(smaller);
        QCOMPARE(splash.form->geometry(), before);
        QCOMPARE(splash.zoomDiv(), 0);

        TagProbe hidden("SW1");
        hidden.show();
        hidden.poll();
        hidden.screenChanged(smaller);
        QCOMPARE(hidden.zoomDiv(), 0);
        QVERIFY(!hidden.form->isVisible());
    }

    void dodgeWaitsWhileThePointerRestsInTheCorner_data() {
        QTest::addColumn<QString>("meanwhile");  // the marker that replaces x.Red during the wait
        QTest::addColumn<bool>("visible");
        QTest::addColumn<StatusColor>("color");
        QTest::newRow("unchanged") << "x.Red" << true << color::Alert;
        QTest::newRow("now failure") << "y.Flr" << true << color::Failure;
        QTest::newRow("now green, filtered") << "z.Grn" << false << color::Green;
    }

    void dodgeWaitsWhileThePointerRestsInTheCorner() {
        QFETCH(QString, meanwhile);
        QFETCH(bool, visible);
        QFETCH(StatusColor, color);
        TagProbe tag("04");
        tag.touch("x.Red");
        tag.show();
        tag.poll();
        tag.pollTimer()->stop();  // polls are driven by hand here
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // The pointer thrown across the tag into the corner (Qt drops a move to
        // where it last saw the pointer, so it comes from elsewhere).
        QCursor::setPos(tag.form->geometry().center());
        QTRY_VERIFY(tag.picture()->underMouse());
        QCursor::setPos(screen.bottomRight());
        QTRY_VERIFY(!tag.form->isVisible());

        // Round after round, the tag stays away while the pointer stays put.
        for (int round = 0; round < 3; ++round) {
            tag.endDodge();
            QVERIFY(!tag.form->isVisible());
            QVERIFY(tag.dodgeTimer()->isActive());
            QCOMPARE(tag.dodgeTimer()->interval(), 2000);
        }
        if (meanwhile != "x.Red") {
            tag.touch(meanwhile);
            tag.remove("x.Red");
        }
        // Still on the tag but out of the corner square: it comes back at
        // once with the level found now, or stays away for a filtered one.
        QCursor::setPos(tag.form->geometry().bottomRight() - QPoint(10, 0));
        tag.endDodge();
        QVERIFY(!tag.dodgeTimer()->isActive());
        QCOMPARE(tag.lastColor(), color);
        QCOMPARE(tag.form->isVisible(), visible);
        if (visible) QCOMPARE(tag.cornerColor(), rgbOf(color));
        QCursor::setPos(screen.center());
    }

    void hidingTheTagClosesItsMenu_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("filtered level appears") << "filtered";
        QTest::newRow("dodge") << "dodge";
        QTest::newRow("filter unchecked") << "unchecked";
    }

    void hidingTheTagClosesItsMenu() {
        QFETCH(QString, how);
        TagProbe tag("02");
        tag.touch("a.Yel");
        tag.show();
        tag.poll();
        tag.pollTimer()->stop();
        QVERIFY(tag.form->isVisible());
        tag.menu()->popup(tag.form->mapToGlobal(QPoint(20, 20)));
        QTRY_VERIFY(tag.menu()->isVisible());

        if (how == "filtered") {
            tag.touch("b.Grn");
            tag.remove("a.Yel");
            tag.poll();
        } else if (how == "dodge") {
            tag.pointerAt(tag.form->width() - 1, 0);
        } else {
            tag.item(2)->trigger();
        }
        QVERIFY(!tag.form->isVisible());
        QVERIFY(!tag.menu()->isVisible());
    }

    void toolTipNamesTheMarkersOfTheLevelShown_data() {
        QTest::addColumn<QStringList>("markers");
        QTest::addColumn<QStringList>("expected");  // after the directory line
        QTest::addColumn<QString>("heard");         // the accessible name
        const QStringList lower{"low.Yel", "lower.Grn"};
        QTest::newRow("none") << QStringList{} << QStringList{} << "ZemLok, bottom right: no markers";
        QTest::newRow("one") << (QStringList{"backup.Flr", "x.Red"} + lower) << QStringList{"backup.Flr"}
                             << "ZemLok, bottom right: failure — 1 marker: backup.Flr";
        QStringList twelve{"b.Red", "B.Red",   "a.RED", "_x.Red", "<b>bold.Red", "10.Red",
                           "9.Red", "Zed.Red", "z.red", "m.Red",  "n.Red",       ".hidden.Red"};
        QTest::newRow("twelve") << (twelve + lower)
                                << QStringList{".hidden.Red", "10.Red", "9.Red", "<b>bold.Red", "B.Red",     "Zed.Red",
                                               "_x.Red",      "a.RED",  "b.Red", "m.Red",       "and 2 more"}
                                << "ZemLok, bottom right: alert — 12 markers: .hidden.Red, 10.Red, 9.Red, and 9 more";
    }

    void toolTipNamesTheMarkersOfTheLevelShown() {
        QFETCH(QStringList, markers);
        QFETCH(QStringList, expected);
        QFETCH(QString, heard);
        TagProbe tag("04");
        for (const QString& m : markers) tag.touch(m);
        tag.show();
        tag.poll();
        QVERIFY(tag.form->isVisible());
        const QString dir = QDir(tag.dir.path()).canonicalPath();
        const QString head = expected.isEmpty() ? QStringLiteral("No markers in %1").arg(dir)
                             : expected.size() == 1
                                 ? QStringLiteral("1 marker in %1:").arg(dir)
                                 : QStringLiteral("%1 markers in %2:").arg(markers.size() - 2).arg(dir);
        QCOMPARE(tag.toolTip(), (QStringList{head} + expected).join('\n'));
        QCOMPARE(tag.picture()->accessibleName(), heard);
    }

    void toolTipFollowsEachPoll() {
        TagProbe tag("01");
        tag.touch("a.Red");
        tag.show();
        tag.poll();
        QVERIFY(tag.toolTip().endsWith(":\na.Red"));
        // The same level, one marker more: the text follows without a repaint.
        tag.touchBytes("\xff\xfe-job.Red");
        tag.poll();
        QVERIFY2(tag.toolTip().endsWith(":\na.Red\n\\xFF\\xFE-job.Red"), qPrintable(tag.toolTip()));
        tag.remove("a.Red");
        tag.touch("z.Flr");
        tag.poll();
        QVERIFY(tag.toolTip().endsWith(":\nz.Flr"));
    }

    // The longest name a marker can have (255 bytes, of a wide letter) keeps
    // the tooltip within the screen: it is shortened in the middle.
    void toolTipOfTheLongestNameFitsTheScreen() {
        TagProbe tag("04");
        const QString name = QString(251, 'W') + ".Red";
        tag.touch(name);
        tag.show();
        tag.poll();
        QTextDocument doc;
        doc.setDefaultFont(QToolTip::font());
        doc.setHtml(tag.picture()->toolTip());
        const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
        QVERIFY2(doc.idealWidth() < screen,
                 qPrintable(QString("%1 px wide on a screen of %2").arg(doc.idealWidth()).arg(screen)));
        QVERIFY(tag.toolTip().endsWith(QString(QChar(0x2026)) + QString(27, 'W') + ".Red"));
    }

    void toolTipShowsOnRestAndGoesWithADodge() {
        TagProbe tag("03");
        tag.touch("job.Red");
        tag.show();
        tag.poll();
        tag.pollTimer()->stop();
        QTest::mouseMove(tag.picture(), tag.picture()->rect().center());
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY(QToolTip::text().contains("job.Red"));
        // Into the corner square: the dodge is not held up by the open tooltip.
        QTest::mouseMove(tag.picture(), QPoint(0, tag.form->height() - 1));
        QTRY_VERIFY(!tag.form->isVisible());
        QTRY_VERIFY(!QToolTip::isVisible());
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().center());
    }

    void closeSignalAndMenuEndTheTag() {
        TagProbe tag("03");
        QSignalSpy closed(tag.form.get(), &TRerEvo::tagClosed);
        tag.show();
        tag.poll();
        tag.watch();
        QCOMPARE(closed.count(), 0);
        tag.touch("zemlok.eop");
        tag.watch();
        QCOMPARE(closed.count(), 1);

        TagProbe other("02");
        QSignalSpy closedByMenu(other.form.get(), &TRerEvo::tagClosed);
        other.show();
        other.item(7)->trigger();
        QCOMPARE(closedByMenu.count(), 1);
        QVERIFY(!other.form->isVisible());
    }

    void aChangeIsActedOnWithoutWaitingForTheTimers() {
        TagProbe tag("04");
        QSignalSpy closed(tag.form.get(), &TRerEvo::tagClosed);
        tag.show();
        tag.poll();
        QCOMPARE(tag.cornerColor(), silver);
        if (!tag.feed()->index().watching()) QSKIP("the temporary directory is not watched by inotify here");
        // With both timers an hour away, only the reaction to the change acts.
        for (QTimer* timer : {tag.watchTimer(), tag.pollTimer()}) timer->start(3600 * 1000);
        tag.touch("x.Red");
        QTRY_COMPARE(tag.cornerColor(), rgbOf(color::Alert));
        tag.touch("b.Flr");
        tag.remove("b.Flr");  // within the same moment: one look, at the end state
        tag.remove("x.Red");
        QTRY_COMPARE(tag.cornerColor(), silver);
        QCOMPARE(tag.lastColor(), color::None);
        tag.touch("ZemLok.Eop");
        QTRY_COMPARE(closed.count(), 1);
    }

    // A marker link's target becomes a directory (the link stops counting)
    // and a file again. No event of the watched directory tells of it: the
    // lookout's unasked answer must reach the tag on its own, as an idle tag
    // reads nothing until something tells it to.
    void aLinkWhoseTargetChangesIsActedOnWithoutWaitingForTheTimers() {
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath("target");
        QVERIFY(QFile(target).open(QIODevice::WriteOnly));
        TagProbe tag("04");
        QVERIFY(QFile::link(target, tag.dir.filePath("x.Red")));
        tag.show();
        tag.poll();
        QCOMPARE(tag.cornerColor(), rgbOf(color::Alert));
        if (!tag.feed()->index().watching()) QSKIP("the temporary directory is not watched by inotify here");
        for (QTimer* timer : {tag.watchTimer(), tag.pollTimer()}) timer->start(3600 * 1000);
        QVERIFY(QFile::remove(target));
        QVERIFY(QDir().mkdir(target));
        QTRY_COMPARE(tag.cornerColor(), silver);
        QVERIFY(QDir().rmdir(target));
        QVERIFY(QFile(target).open(QIODevice::WriteOnly));
        QTRY_COMPARE(tag.cornerColor(), rgbOf(color::Alert));
    }

    void handOverIsActedOnWhenItsAnswerComes() {
        TagProbe tag("SW1");
        tag.touch("x.Red");
        QFile companion(tag.dir.filePath("DerIr3.Exe"));
        QVERIFY(companion.open(QIODevice::WriteOnly));
        companion.write("#!/bin/sh\ntouch started\n");
        companion.close();
        QVERIFY(companion.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QSignalSpy closed(tag.form.get(), &TRerEvo::tagClosed);
        tag.show();
        tag.poll();
        // The poll only asked the lookout: it never waits for the step.
        QCOMPARE(closed.count(), 0);
        QTRY_VERIFY(QFile::exists(tag.dir.filePath("started")));
        QTRY_COMPARE(closed.count(), 1);
        QCOMPARE(closed.first().first().toInt(), 0);
    }

    // The busy cursor is the application's: a window that goes while its
    // poll waits for its next step must not leave it to the next window.
    void aWindowGoneMidPollLeavesNoBusyCursor() {
        {
            TagProbe tag("04");
            tag.show();
            tag.poll();
            tag.beginPoll();
            QVERIFY(tag.polling());
            QVERIFY(QGuiApplication::overrideCursor());
        }
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // A poll takes turns of the event loop (the scan once its busy cursor
    // is up, the fill once the picture is painted); whatever comes in
    // between is acted on at once, and the poll goes on from where it
    // stands, or not at all after a close.
    void aPollInterruptedBetweenItsSteps_data() {
        QTest::addColumn<QString>("when");  // "scan": before the scan; "fill": between the picture and its fill
        QTest::addColumn<QString>("what");  // "close" from the menu, a smaller "screen", or the pointer's "dodge"
        // The alert marker is there from the first poll on: the interrupted
        // poll finds the level it acted on already, so nothing of its own
        // would draw it.
        QTest::addColumn<bool>("sameLevel");
        QTest::newRow("close before the scan") << "scan"
                                               << "close" << false;
        QTest::newRow("close before the fill") << "fill"
                                               << "close" << false;
        QTest::newRow("screen change before the scan") << "scan"
                                                       << "screen" << false;
        QTest::newRow("screen change before the fill") << "fill"
                                                       << "screen" << false;
        QTest::newRow("screen change before a scan that finds the same level") << "scan"
                                                                               << "screen" << true;
        QTest::newRow("dodge before the scan") << "scan"
                                               << "dodge" << false;
        QTest::newRow("dodge before the fill") << "fill"
                                               << "dodge" << false;
    }

    void aPollInterruptedBetweenItsSteps() {
        QFETCH(QString, when);
        QFETCH(QString, what);
        QFETCH(bool, sameLevel);
        TagProbe tag("04");
        QSignalSpy closed(tag.form.get(), &TRerEvo::tagClosed);
        tag.show();
        if (sameLevel) tag.touch("x.Red");
        tag.poll();
        QTest::qWait(100);  // everything of the first poll painted
        if (!sameLevel) tag.touch("x.Red");
        const QRect smaller(0, 0, 1024, 600);
        const auto interrupt = [&] {
            if (what == "close") {
                tag.item(7)->trigger();
            } else if (what == "dodge") {
                const QSize device = (QSizeF(tag.form->size()) * tag.form->devicePixelRatioF()).toSize();
                tag.pointerAt(device.width() - 1, device.height() - 1);
            } else {
                tag.screenChanged(smaller);
            }
        };
        std::optional<AfterEvent> atPaint;
        if (when == "scan")
            QTimer::singleShot(0, tag.form.get(), interrupt);  // ahead of the poll's own step
        else
            atPaint.emplace(tag.picture(), QEvent::Paint, interrupt);
        tag.poll();
        QVERIFY2(!QGuiApplication::overrideCursor(), "the busy cursor outlived the poll");
        if (what == "close") {
            QCOMPARE(closed.count(), 1);
            QVERIFY(!tag.form->isVisible());
            QCOMPARE(tag.cornerColor(), silver);  // nothing filled after the close
        } else if (what == "dodge") {
            QCOMPARE(closed.count(), 0);
            QVERIFY2(!tag.form->isVisible(), "the poll brought the tag back under the pointer");
            QVERIFY(tag.dodgeTimer()->isActive());
        } else {
            QCOMPARE(closed.count(), 0);
            QCOMPARE(tag.form->size(), tagSize(smaller.width(), 10));
            QCOMPARE(tag.cornerColor(), rgbOf(color::Alert));  // filled at the size it has now
            QCOMPARE(tag.farColor(), navy);
        }
    }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
