// SPDX-License-Identifier: MIT
// Which monitor a corner tag stands on, for the layouts users have: equal and
// unequal monitors, the primary left or right, a whole screen listed beside
// its monitors, an output that is absent.
#include <QTest>

#include "monitorpick.h"

using zemlok::Corner;

Q_DECLARE_METATYPE(MonitorChoice)

namespace {

// Two monitors of unequal heights, the primary on the left, and the X screen
// that holds them listed as well (as a server does).
const Monitor kLeft{"LEFT", {0, 0, 1920, 1080}, true};
const Monitor kRight{"HDMI-1", {1920, 0, 1280, 1024}, false};
const Monitor kWhole{"screen", {0, 0, 3200, 1080}, false};

MonitorChoice named(const char* name) { return {MonitorChoice::Kind::Named, name}; }
const MonitorChoice kPrimary{};
const MonitorChoice kDesktop{MonitorChoice::Kind::Desktop, {}};

}  // namespace

class MonitorPickTest : public QObject {
    Q_OBJECT

private slots:
    void picksTheMonitor_data() {
        QTest::addColumn<std::vector<Monitor>>("monitors");
        QTest::addColumn<MonitorChoice>("choice");
        QTest::addColumn<int>("corner");
        QTest::addColumn<QString>("want");  // the name of the monitor; "" for none

        const std::vector<Monitor> unequal{kLeft, kRight, kWhole};
        Monitor right = kRight;
        right.primary = true;
        Monitor left = kLeft;
        left.primary = false;
        const std::vector<Monitor> primaryRight{left, right, kWhole};
        Monitor whole = kWhole;
        whole.primary = true;
        const std::vector<Monitor> wholePrimary{left, kRight, whole};
        const auto row = [](const char* name, const std::vector<Monitor>& m, MonitorChoice c, Corner corner,
                            const char* want) {
            QTest::newRow(name) << m << c << static_cast<int>(corner) << QString::fromLatin1(want);
        };
        // The primary, whatever corner: the default.
        row("primary, 01", unequal, kPrimary, Corner::TopLeft, "LEFT");
        row("primary, 04 at the inner edge", unequal, kPrimary, Corner::BottomRight, "LEFT");
        row("primary on the right", primaryRight, kPrimary, Corner::TopLeft, "HDMI-1");
        row("no primary flagged: the first", {left, kRight}, kPrimary, Corner::TopLeft, "LEFT");
        // A named output, and the primary while it is absent.
        row("named", unequal, named("HDMI-1"), Corner::BottomLeft, "HDMI-1");
        row("named, absent", unequal, named("DP-2"), Corner::BottomRight, "LEFT");
        // The corner of the whole desktop: where a thrown pointer lands.
        row("desktop, 02", unequal, kDesktop, Corner::TopRight, "HDMI-1");
        row("desktop, 04 beside a shorter monitor", unequal, kDesktop, Corner::BottomRight, "HDMI-1");
        row("desktop, 03", unequal, kDesktop, Corner::BottomLeft, "LEFT");
        row("desktop, primary on the right, 01", primaryRight, kDesktop, Corner::TopLeft, "LEFT");
        // The whole screen as the primary: its corners where a monitor shows
        // them, else the nearest monitor's.
        row("whole screen primary, 01 shown", wholePrimary, kPrimary, Corner::TopLeft, "screen");
        row("whole screen primary, 02 shown", wholePrimary, kPrimary, Corner::TopRight, "screen");
        row("whole screen primary, 04 below the shorter monitor", wholePrimary, kPrimary, Corner::BottomRight,
            "HDMI-1");
        row("an uncovered origin",
            {{"screen", {0, 0, 2000, 1000}, true},
             {"A", {200, 0, 800, 600}, false},
             {"B", {1000, 0, 1000, 1000}, false}},
            kPrimary, Corner::TopLeft, "A");
        // A monitor listed twice over the same rectangle shows it.
        row("the same rectangle twice", {{"mon", {0, 0, 1366, 768}, true}, {"screen", {0, 0, 1366, 768}, false}},
            kPrimary, Corner::BottomRight, "mon");
        row("none listed", {}, kPrimary, Corner::TopLeft, "");
    }

    void picksTheMonitor() {
        QFETCH(std::vector<Monitor>, monitors);
        QFETCH(MonitorChoice, choice);
        QFETCH(int, corner);
        QFETCH(QString, want);
        const int i = monitorFor(monitors, choice, static_cast<Corner>(corner));
        QCOMPARE(i < 0 ? QString() : monitors[i].name, want);
    }

    void readsTheChoice() {
        QCOMPARE(monitorChoiceNamed("primary"), kPrimary);
        QCOMPARE(monitorChoiceNamed("desktop"), kDesktop);
        QCOMPARE(monitorChoiceNamed("HDMI-1"), named("HDMI-1"));
        QVERIFY(!monitorChoiceNamed(""));
    }
};

QTEST_APPLESS_MAIN(MonitorPickTest)
#include "monitorpick_test.moc"
