// SPDX-License-Identifier: MIT
// drawLevelSymbol on the real corner pictures, stretched as the tag stretches
// them to every size a screen, zoom and scale can give: the sign never leaves
// the flooded triangle (not over the staircase diagonal, the navy half or the
// legend), keeps off the fill point, and each level draws a sign of its own.
#include <QImageReader>
#include <QTest>
#include <vector>

#include "desk/placement.h"
#include "drawing/floodfill.h"
#include "drawing/symbols.h"

using namespace zemlok;

namespace {

// How many pixels `drawn` changed from `plain`; -1, said why, when one of
// them was not flooded in `plain` or is the seed.
int signPixels(const QImage& plain, const QImage& drawn, QPoint seed, QRgb flood, const QString& what) {
    int changed = 0;
    for (int y = 0; y < plain.height(); ++y) {
        const auto* before = reinterpret_cast<const QRgb*>(plain.constScanLine(y));
        const auto* after = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        for (int x = 0; x < plain.width(); ++x) {
            if (before[x] == after[x]) continue;
            ++changed;
            if (before[x] != flood || QPoint(x, y) == seed) {
                qWarning("%s: the sign reaches (%d, %d)", qPrintable(what), x, y);
                return -1;
            }
        }
    }
    return changed;
}

}  // namespace

class SymbolsTest : public QObject {
    Q_OBJECT

private slots:
    void staysInTheFlood();
};

void SymbolsTest::staysInTheFlood() {
    const QRgb flood = qRgb(255, 0, 0);
    const Corner corners[] = {Corner::TopLeft, Corner::TopRight, Corner::BottomLeft, Corner::BottomRight};
    const char* const args[] = {"01", "02", "03", "04"};
    const StatusColor levels[] = {color::Failure, color::Alert, color::Warning,
                                  color::Green,   color::None,  color::Unseen};
    for (int i = 0; i < 4; ++i) {
        QImageReader reader(QStringLiteral(ZEMLOK_RES_DIR "/corner0%1.bmp").arg(i + 1), "BMP");
        const QImage picture = reader.read().convertToFormat(QImage::Format_RGB32);
        QVERIFY(!picture.isNull());
        // Heights from a 640-pixel screen at /20 to a 3840-pixel one at /5
        // at scale 2, every one where the staircase's steps are coarsest; the
        // width 3/2 of the height, give or take a pixel of rounding at a
        // fractional scale. The disc is the sign's outline: one level will do.
        for (int h = 32; h <= 1536; h += h < 160 ? 1 : 97) {
            for (int w : {3 * h / 2 - 1, 3 * h / 2, 3 * h / 2 + 1}) {
                QImage plain = picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
                const QPoint seed = fillPoint(w, h, args[i]);
                floodFill(plain, seed, flood);
                QImage drawn = plain;
                drawLevelSymbol(drawn, corners[i], color::None);
                const QString what = QStringLiteral("corner %1, %2 x %3").arg(args[i]).arg(w).arg(h);
                QVERIFY2(signPixels(plain, drawn, seed, flood, what) > 0, qPrintable(what));
            }
        }
        // Each level's sign differs from every other's, at a small size and a large one.
        for (int h : {48, 384}) {
            QImage plain = picture.scaled(3 * h / 2, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            floodFill(plain, fillPoint(plain.width(), h, args[i]), flood);
            std::vector<QImage> signs;
            for (StatusColor level : levels) {
                signs.push_back(plain);
                drawLevelSymbol(signs.back(), corners[i], level);
                for (size_t other = 0; other + 1 < signs.size(); ++other)
                    QVERIFY2(signs[other] != signs.back(),
                             qPrintable(QStringLiteral("corner %1, height %2: level %3 looks like level %4")
                                            .arg(args[i])
                                            .arg(h)
                                            .arg(level, 0, 16)
                                            .arg(levels[other], 0, 16)));
            }
        }
    }
}

QTEST_GUILESS_MAIN(SymbolsTest)
#include "symbols_test.moc"
