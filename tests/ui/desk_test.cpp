// SPDX-License-Identifier: MIT
// The desk without a display: its pure rules as tables, the backend picked
// off X11, and the tag's surface placed and dodging through a fake desk on a
// screen scaled by 1.5 (the toolkit's offscreen platform, 800 x 600 device
// pixels).
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <array>

#include "desk/layering.h"
#include "desk/pick.h"
#include "desk/placement.h"
#include "desk/plaindesk.h"
#include "drawing/tagsurface.h"
#include "fakedesk.h"

using namespace zemlok;

class DeskTest : public QObject {
    Q_OBJECT

private slots:
    // Each row: the monitors XWayland lists, its root, and what they reach.
    void scaledXWaylandMonitorsReachTheirOutputsEdges_data() {
        QTest::addColumn<QList<QRect>>("monitors");
        QTest::addColumn<QSize>("root");
        QTest::addColumn<QList<QRect>>("reached");
        // A 1366 x 768 output: at 2 the mode is 680 wide for a root of 683,
        // at 1.5 904 for 910 (910.67 true).
        QTest::newRow("1366 at 2") << QList{QRect(0, 0, 680, 384)} << QSize(683, 384) << QList{QRect(0, 0, 684, 385)};
        QTest::newRow("1366 at 1.5") << QList{QRect(0, 0, 904, 512)} << QSize(910, 512) << QList{QRect(0, 0, 911, 513)};
        QTest::newRow("right of another") << QList{QRect(0, 0, 683, 384), QRect(683, 0, 680, 384)} << QSize(1366, 384)
                                          << QList{QRect(0, 0, 683, 384), QRect(683, 0, 684, 385)};
        QTest::newRow("above another") << QList{QRect(0, 0, 680, 384), QRect(0, 384, 683, 384)} << QSize(683, 768)
                                       << QList{QRect(0, 0, 684, 384), QRect(0, 384, 683, 384)};
        // Beside a taller output: the scaled one's own right edge is the
        // neighbour's left edge, and nothing of it shows on the neighbour;
        // the strip below it shows nothing, so its last row may reach there.
        QTest::newRow("left of a taller one")
            << QList{QRect(0, 0, 680, 384), QRect(683, 0, 1280, 1024)} << QSize(1963, 1024)
            << QList{QRect(0, 0, 683, 384), QRect(683, 0, 1280, 1024)};
        QTest::newRow("right of a taller one")
            << QList{QRect(0, 0, 1280, 1024), QRect(1280, 0, 680, 384)} << QSize(1963, 1024)
            << QList{QRect(0, 0, 1280, 1024), QRect(1280, 0, 684, 385)};
        QTest::newRow("7 short") << QList{QRect(0, 0, 1359, 768)} << QSize(1366, 768) << QList{QRect(0, 0, 1367, 769)};
        // Any other monitor stands as the server says.
        QTest::newRow("8 short") << QList{QRect(0, 0, 1358, 768)} << QSize(1366, 768) << QList{QRect(0, 0, 1358, 768)};
        QTest::newRow("8 short of another")
            << QList{QRect(0, 0, 1358, 768), QRect(1366, 0, 1366, 768)} << QSize(2732, 768)
            << QList{QRect(0, 0, 1358, 768), QRect(1366, 0, 1366, 768)};
        QTest::newRow("exact") << QList{QRect(0, 0, 1366, 768)} << QSize(1366, 768) << QList{QRect(0, 0, 1366, 768)};
        QTest::newRow("beside, rows apart")
            << QList{QRect(0, 0, 680, 384), QRect(683, 400, 683, 384)} << QSize(1366, 784)
            << QList{QRect(0, 0, 680, 384), QRect(683, 400, 683, 384)};
        QTest::newRow("past the root") << QList{QRect(0, 0, 1370, 768)} << QSize(1366, 768)
                                       << QList{QRect(0, 0, 1370, 768)};
    }
    void scaledXWaylandMonitorsReachTheirOutputsEdges() {
        QFETCH(QList<QRect>, monitors);
        QFETCH(QSize, root);
        QFETCH(QList<QRect>, reached);
        const std::vector<QRect> got = reachOutputEdges({monitors.begin(), monitors.end()}, root);
        QCOMPARE(QList<QRect>(got.begin(), got.end()), reached);
    }

    // The bottom-right tag on such an output covers its last physical column
    // and row: the root's edge and the pixel past it.
    void aScaledTagMeetsTheOutputsEdge_data() {
        QTest::addColumn<QRect>("monitor");
        QTest::addColumn<QSize>("root");
        QTest::addColumn<qreal>("scale");
        QTest::newRow("2") << QRect(0, 0, 680, 384) << QSize(683, 384) << 2.0;
        QTest::newRow("1.5") << QRect(0, 0, 904, 512) << QSize(910, 512) << 1.5;
    }
    void aScaledTagMeetsTheOutputsEdge() {
        QFETCH(QRect, monitor);
        QFETCH(QSize, root);
        QFETCH(qreal, scale);
        const QSize size = toDevicePixels(tagSize(root.width(), 10), 1);
        const QRect tag = cornerRect(reachOutputEdges({monitor}, root).front(), size, Corner::BottomRight);
        QCOMPARE(tag.right(), root.width());
        QCOMPARE(tag.bottom(), root.height());
        // Seen on the output, its right edge lies past the last physical column.
        QVERIFY((tag.right() + 1) * scale >= 1366);
    }

    void whichLevelStaysAboveAFullscreenWindow_data() {
        QTest::addColumn<StatusColor>("shown");
        QTest::addColumn<StatusColor>("threshold");
        QTest::addColumn<bool>("staysAbove");
        QTest::newRow("at the level") << color::Alert << color::Alert << true;
        QTest::newRow("above it") << color::Failure << color::Alert << true;
        QTest::newRow("below it") << color::Warning << color::Alert << false;
        QTest::newRow("green, the lowest") << color::Green << color::Green << true;
        QTest::newRow("no marker") << color::None << color::Green << false;
        QTest::newRow("nothing shown yet") << StatusColor{0} << color::Green << false;
        QTest::newRow("alert under failure") << color::Alert << color::Failure << false;
        // A tag that cannot see cannot vouch that nothing is there.
        QTest::newRow("cannot see") << color::Unseen << color::Failure << true;
    }
    void whichLevelStaysAboveAFullscreenWindow() {
        QFETCH(StatusColor, shown);
        QFETCH(StatusColor, threshold);
        QFETCH(bool, staysAbove);
        QCOMPARE(staysAboveFullscreen(shown, threshold), staysAbove);
    }

    // A fullscreen claim is believed only of a window over the whole monitor,
    // give or take 8 pixels at an edge.
    void whichWindowCoversItsMonitor_data() {
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QRect>("monitor");
        QTest::addColumn<bool>("covers");
        const QRect monitor(1366, 0, 1920, 1080);
        QTest::newRow("exactly") << monitor << monitor << true;
        QTest::newRow("8 short at each edge") << monitor.adjusted(8, 8, -8, -8) << monitor << true;
        QTest::newRow("9 short at one") << monitor.adjusted(0, 0, 0, -9) << monitor << false;
        QTest::newRow("the whole desktop") << QRect(0, 0, 3286, 1080) << monitor << true;
        QTest::newRow("the other monitor") << QRect(0, 0, 1366, 768) << monitor << false;
        QTest::newRow("a small window") << QRect(1400, 10, 300, 200) << monitor << false;
        QTest::newRow("no monitor known") << monitor << QRect() << false;
    }
    void whichWindowCoversItsMonitor() {
        QFETCH(QRect, window);
        QFETCH(QRect, monitor);
        QFETCH(bool, covers);
        QCOMPARE(coversMonitor(window, monitor), covers);
    }

    void offX11ThePlainDeskIsPicked() { QVERIFY(dynamic_cast<PlainDesk*>(pickDesk().get())); }

    // 800 x 600 device pixels are 533 x 400 to the toolkit: a default tag is
    // 79 x 53, 118 x 79 in device pixels with the fractions dropped. Where
    // the desk knows no device pixels, the toolkit's own units are scaled
    // (and rounded) instead, and the window is left to the toolkit.
    void theSurfaceIsPlacedInTheDesksDevicePixels_data() {
        QTest::addColumn<QRect>("deviceScreen");
        QTest::addColumn<int>("corner");
        QTest::addColumn<std::optional<QRect>>("placed");
        QTest::addColumn<QSize>("pixels");
        const QRect screen(0, 0, 800, 600);
        QTest::newRow("top-left") << screen << 1 << std::optional(QRect(0, 0, 118, 79)) << QSize(118, 79);
        QTest::newRow("bottom-right") << screen << 4 << std::optional(QRect(682, 521, 118, 79)) << QSize(118, 79);
        QTest::newRow("bottom-right, offset")
            << screen.translated(5, 7) << 4 << std::optional(QRect(687, 528, 118, 79)) << QSize(118, 79);
        QTest::newRow("none known") << QRect() << 4 << std::optional<QRect>() << QSize(119, 80);
    }
    void theSurfaceIsPlacedInTheDesksDevicePixels() {
        QFETCH(QRect, deviceScreen);
        QFETCH(int, corner);
        QFETCH(std::optional<QRect>, placed);
        QFETCH(QSize, pixels);
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.5);
        Surface s;
        s.desk.screen = deviceScreen;
        s.surface.place(QGuiApplication::primaryScreen()->geometry(), 10, static_cast<Corner>(corner));
        QCOMPARE(s.desk.placed, placed);
        QCOMPARE(s.surface.pixels().size(), pixels);
    }

    // The dodge square is 10 x 1.5 device pixels at the tag's outer corner,
    // found from the desk's pointer and where the tag was placed.
    void thePointerIsTheDesksInDevicePixels_data() {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<bool>("dodges");
        QTest::newRow("the outer corner") << "04" << QPoint(799, 599) << true;
        QTest::newRow("the square's inner corner") << "04" << QPoint(786, 586) << true;
        QTest::newRow("one column past it") << "04" << QPoint(785, 599) << false;
        QTest::newRow("off the tag") << "04" << QPoint(10, 10) << false;
        QTest::newRow("top-left") << "01" << QPoint(0, 0) << true;
        QTest::newRow("top-left, the far corner") << "01" << QPoint(117, 78) << false;
    }
    void thePointerIsTheDesksInDevicePixels() {
        QFETCH(QString, arg);
        QFETCH(QPoint, pointer);
        QFETCH(bool, dodges);
        Surface s;
        s.desk.screen = QRect(0, 0, 800, 600);
        s.desk.pointer = pointer;
        s.surface.place(QGuiApplication::primaryScreen()->geometry(), 10, cornerOf(arg.toStdString()));
        QCOMPARE(s.surface.pointerInDodgeZone(arg.toStdString()), dodges);
    }

private:
    // A surface on a window of its own, placed through a fake desk.
    struct Surface {
        QImage picture = blankPicture();
        FakeDesk desk;
        QWidget window;
        QLabel* label = new QLabel(&window);
        TagSurface surface{desk, &window, label, {&picture, &picture, &picture, &picture}};

        static QImage blankPicture() {
            QImage image(157, 80, QImage::Format_RGB32);
            image.fill(Qt::white);
            return image;
        }
    };
};

QTEST_MAIN(DeskTest)
#include "desk_test.moc"
