// SPDX-License-Identifier: MIT
// floodFill: surface mode, 4-connected, on small drawn fixtures.
#include <QTest>

#include "drawing/floodfill.h"

namespace {

// '#' wall, '.' open; returns the picture and reads it back the same way.
QImage fromRows(const QStringList& rows) {
    QImage image(rows.first().size(), rows.size(), QImage::Format_RGB32);
    for (int y = 0; y < rows.size(); ++y)
        for (int x = 0; x < rows[y].size(); ++x)
            image.setPixel(x, y, rows[y][x] == '#' ? qRgb(0, 0, 128) : qRgb(192, 192, 192));
    return image;
}

QStringList toRows(const QImage& image) {
    QStringList rows;
    for (int y = 0; y < image.height(); ++y) {
        QString row;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            row += p == qRgb(0, 0, 128) ? '#' : p == qRgb(255, 0, 0) ? 'R' : '.';
        }
        rows << row;
    }
    return rows;
}

}  // namespace

class FloodFillTest : public QObject {
    Q_OBJECT

private slots:
    void fillsTheConnectedAreaOnly_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QPoint>("seed");
        QTest::addColumn<QStringList>("after");

        // A staircase touches the far side only diagonally: 4-connected stops there.
        QTest::newRow("staircase diagonal") << QStringList{"..#.", ".#..", "#...", "...."} << QPoint(0, 0)
                                            << QStringList{"RR#.", "R#..", "#...", "...."};
        // A serpentine: every run is reached only through the end of the one before.
        QTest::newRow("serpentine") << QStringList{"......", "#####.", "......", ".#####", "......"} << QPoint(0, 0)
                                    << QStringList{"RRRRRR", "#####R", "RRRRRR", "R#####", "RRRRRR"};
        QTest::newRow("seed on a wall fills the wall")
            << QStringList{"#..", "##.", "..#"} << QPoint(0, 0) << QStringList{"R..", "RR.", "..#"};
        QTest::newRow("seed outside changes nothing")
            << QStringList{"..", ".."} << QPoint(5, 0) << QStringList{"..", ".."};
    }

    void fillsTheConnectedAreaOnly() {
        QFETCH(QStringList, before);
        QFETCH(QPoint, seed);
        QFETCH(QStringList, after);
        QImage image = fromRows(before);
        floodFill(image, seed, qRgb(255, 0, 0));
        QCOMPARE(toRows(image), after);
    }

    void fillingWithTheSameColourChangesNothing() {
        QImage image = fromRows({"..", "#."});
        const QImage before = image;
        floodFill(image, {0, 0}, qRgb(192, 192, 192));
        QCOMPARE(image, before);
    }
};

QTEST_APPLESS_MAIN(FloodFillTest)
#include "floodfill_test.moc"
