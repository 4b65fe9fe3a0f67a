// SPDX-License-Identifier: MIT
// decodeJpeg against the committed splash picture and damaged copies of it.
// ZEMLOK_RES_DIR is the source tree's res folder, set by the build.

#include "drawing/jpegdecode.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImageReader>
#include <QTest>

class JpegDecodeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void splashIsBaselineWithThreeComponents();
    void decodesSplashLikeQtReader();
    void splashIsPaleAndColoured();
    void rejectsDamagedData_data();
    void rejectsDamagedData();

private:
    QByteArray splash;
};

void JpegDecodeTest::initTestCase() {
    QFile file(QStringLiteral(ZEMLOK_RES_DIR "/splash.jpg"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName() + ": " + file.errorString()));
    splash = file.readAll();
    QVERIFY(splash.size() > 100);
}

// The splash must stay decodable by any libjpeg: baseline frame (SOF0), no
// progressive one (SOF2), colour in three components.
void JpegDecodeTest::splashIsBaselineWithThreeComponents() {
    const qsizetype sof0 = splash.indexOf(QByteArray("\xff\xc0", 2));
    QVERIFY2(sof0 > 0, "no baseline frame header");
    QCOMPARE(splash.indexOf(QByteArray("\xff\xc2", 2)), qsizetype(-1));
    QVERIFY(sof0 + 9 < splash.size());
    // Marker, length (2), precision (1), height (2), width (2), component count (1).
    QCOMPARE(quint8(splash[sof0 + 4]), quint8(8));
    QCOMPARE(quint8(splash[sof0 + 9]), quint8(3));
}

// Qt's own JPEG reader sits on the same libjpeg with the same defaults, so
// any channel order, row or stride mistake of ours shows as a difference.
void JpegDecodeTest::decodesSplashLikeQtReader() {
    QString error = QStringLiteral("left over from an earlier call");
    const QImage image = decodeJpeg(splash, &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(image.size(), QSize(357, 69));
    QCOMPARE(image.format(), QImage::Format_RGB888);

    QBuffer buffer(&splash);
    QImageReader reader(&buffer, "jpeg");
    const QImage reference = reader.read().convertToFormat(QImage::Format_RGB888);
    QVERIFY2(!reference.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image, reference);
}

// Teal and maroon text goes over it: every pixel light, yet not plain grey.
void JpegDecodeTest::splashIsPaleAndColoured() {
    const QImage image = decodeJpeg(splash, nullptr);
    QVERIFY(!image.isNull());
    int darkest = 255;
    int mostSaturated = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            darkest = qMin(darkest, colour.lightness());
            mostSaturated = qMax(mostSaturated, colour.hslSaturation());
        }
    }
    QVERIFY2(darkest >= 200, qPrintable(QStringLiteral("darkest lightness %1").arg(darkest)));
    QVERIFY2(mostSaturated >= 60, qPrintable(QStringLiteral("saturation at most %1").arg(mostSaturated)));
}

void JpegDecodeTest::rejectsDamagedData_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("libjpegSays");

    const qsizetype half = splash.size() / 2;
    QByteArray markerInScan = splash;
    markerInScan.replace(half, 2, QByteArray("\xff\xd9", 2));

    QTest::newRow("empty") << QByteArray() << "Empty input file";
    QTest::newRow("text") << QByteArray("plain text, not a picture") << "Not a JPEG file";
    QTest::newRow("junk before a marker")
        << QByteArray("\xff\xd8", 2) + QByteArray(500, '\0') + QByteArray("\xff\xd9", 2)
        << "extraneous bytes before marker";
    QTest::newRow("start marker only") << splash.left(2) << "Premature end of JPEG file";
    QTest::newRow("cut in the header") << splash.left(100) << "Premature end of JPEG file";
    QTest::newRow("cut in the scan") << splash.left(half) << "Premature end of JPEG file";
    QTest::newRow("end marker missing") << splash.chopped(2) << "Premature end of JPEG file";
    QTest::newRow("end marker inside the scan") << markerInScan << "Corrupt JPEG data";
}

void JpegDecodeTest::rejectsDamagedData() {
    QFETCH(QByteArray, data);
    QFETCH(QString, libjpegSays);

    QString error;
    QVERIFY(decodeJpeg(data, &error).isNull());
    QVERIFY2(error.contains(libjpegSays), qPrintable(error));
    QVERIFY2(error.startsWith(QStringLiteral("cannot decode JPEG picture of %1 bytes").arg(data.size())),
             qPrintable(error));
    QVERIFY(decodeJpeg(data, nullptr).isNull());
}

QTEST_GUILESS_MAIN(JpegDecodeTest)
#include "jpegdecode_test.moc"
