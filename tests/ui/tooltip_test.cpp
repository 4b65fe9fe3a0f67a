// SPDX-License-Identifier: MIT
// The tooltip's text: names shown readably and unambiguously (nothing in a
// name breaks a line or shows as a blank but the plain space), long ones
// shortened in the middle, the home directory as "~", at most ten names, a
// word on a directory read every second, the first line of a tag that
// cannot see, and the markers late or missed, first in the tooltip and in
// the accessible name.
#include <QDateTime>
#include <QTest>

#include "words/accessible.h"
#include "words/overdue.h"
#include "words/tooltip.h"

// Checks the wording a tag shows or speaks, by comparing whole strings returned for fixed inputs.
// Slots with a `_data` partner run once per table row, and the rest hold their few cases inline.
// Names pass through one chain: bytes are escaped, shortened by display columns, then placed in
// the tooltip, where the total and the listed names are separate inputs. The environment variable
// HOME is state shared by the whole process, so tests whose text depends on it set it before
// asking for the text.
class TooltipTest : public QObject {
    Q_OBJECT

private slots:
    // Names enter as QByteArray because a file name need not be valid UTF-8. Whatever is not shown
    // as itself appears as one \xNN group per byte, with upper-case digits, so the original bytes
    // can be read back from the tooltip.
    void namesReadAsTheyAreOrEscaped_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ASCII") << QByteArray("job.Red") << "job.Red";
        // The literal is split because a hex escape in C++ takes every hex digit that follows:
        // unsplit, \x9f and the "e" would be read as one escape, \x9fe. The other split literals
        // in this table keep a "b" or "d" apart for the same reason.
        QTest::newRow("UTF-8") << QByteArray(
            "Gr\xc3\xbc\xc3\x9f"
            "e.Red") << QString::fromUtf8("Grüße.Red");
        QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x94\xa5.Flr") << QString::fromUtf8("🔥.Flr");
        // In UTF-8 the byte E9 opens a three-byte sequence, but a full stop follows instead of a
        // continuation byte. Only the E9 is escaped; the text after it is read normally again.
        QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9.Red") << "caf\\xE9.Red";
        QTest::newRow("cut short") << QByteArray("x\xe2\x82") << "x\\xE2\\x82";
        // C0 AF is a two-byte spelling of 2F, the slash, which UTF-8 forbids. A lenient decoder
        // would show a slash, a character no file name can hold.
        QTest::newRow("overlong slash") << QByteArray(
            "a\xc0\xaf"
            "b") << "a\\xC0\\xAFb";
        // ED A0 80 would decode to U+D800, half of a UTF-16 pair and not a character by itself, so
        // all three bytes are escaped.
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80.Red") << "\\xED\\xA0\\x80.Red";
        QTest::newRow("newline") << QByteArray("two\nlines.Red") << "two\\x0Alines.Red";
        // E2 80 AE is U+202E, which makes the following text run right to left: shown raw,
        // "deR.exe" would appear as "exe.Red", and the name would seem to end like a marker.
        QTest::newRow("bidi override") << QByteArray(
            "a\xe2\x80\xae"
            "deR.exe") << "a\\xE2\\x80\\xAEdeR.exe";
        // A name that really contains a backslash gets it doubled. Otherwise this one, typed as
        // backslash, x, E, 9, would look the same as a name holding the single byte E9.
        QTest::newRow("backslash stays unambiguous") << QByteArray("a\\xE9.Red") << "a\\\\xE9.Red";
        // A second line that reads like the tooltip's own first one.
        QTest::newRow("line separator") << QByteArray("ls\xe2\x80\xa8No markers in ~.Red")
                                        << "ls\\xE2\\x80\\xA8No markers in ~.Red";
        QTest::newRow("paragraph separator") << QByteArray("ls\xe2\x80\xa9x.Red") << "ls\\xE2\\x80\\xA9x.Red";
        // Blanks that are no plain space, and fillers that show as nothing.
        QTest::newRow("no-break space") << QByteArray(
            "a\xc2\xa0"
            "b.Red") << "a\\xC2\\xA0b.Red";
        QTest::newRow("ideographic space") << QByteArray(
            "a\xe3\x80\x80"
            "b.Red") << "a\\xE3\\x80\\x80b.Red";
        QTest::newRow("em space") << QByteArray(
            "a\xe2\x80\x83"
            "b.Red") << "a\\xE2\\x80\\x83b.Red";
        QTest::newRow("Hangul filler") << QByteArray(
            "a\xe3\x85\xa4"
            "b.Red") << "a\\xE3\\x85\\xA4b.Red";
        QTest::newRow("Hangul choseong filler") << QByteArray(
            "a\xe1\x85\x9f"
            "b.Red") << "a\\xE1\\x85\\x9Fb.Red";
        QTest::newRow("halfwidth Hangul filler") << QByteArray(
            "a\xef\xbe\xa0"
            "b.Red") << "a\\xEF\\xBE\\xA0b.Red";
        QTest::newRow("braille blank") << QByteArray(
            "a\xe2\xa0\x80"
            "b.Red") << "a\\xE2\\xA0\\x80b.Red";
        QTest::newRow("variation selector") << QByteArray("a\xef\xb8\x8f.Red") << "a\\xEF\\xB8\\x8F.Red";
        QTest::newRow("zero-width space") << QByteArray("a\xe2\x80\x8b.Red") << "a\\xE2\\x80\\x8B.Red";
        QTest::newRow("tag character") << QByteArray("a\xf3\xa0\x80\x81.Red") << "a\\xF3\\xA0\\x80\\x81.Red";
        // The mark of a shortened name is never a name's own.
        QTest::newRow("ellipsis") << QByteArray("a\xe2\x80\xa6z.Red") << "a\\xE2\\x80\\xA6z.Red";
        // Marks stacked on one letter: four show, the rest are escaped.
        QTest::newRow("two marks stay") << QByteArray("Vie\xcc\x82\xcc\xa3t.Red")
                                        << QString::fromUtf8("Vie\xcc\x82\xcc\xa3t.Red");
        // Six copies of U+0301 follow the "a". The first four stay and the last two become
        // \xCC\x81 each, which bounds how far marks can pile up over neighbouring lines.
        QTest::newRow("stacked marks") << QByteArray("a" + QByteArray("\xcc\x81").repeated(6) + "b.Red")
                                       << QString::fromUtf8("a\xcc\x81\xcc\x81\xcc\x81\xcc\x81")
                                              + "\\xCC\\x81\\xCC\\x81b.Red";
        QTest::newRow("plain space stays") << QByteArray("nightly backup.Red") << "nightly backup.Red";
    }

    void namesReadAsTheyAreOrEscaped() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QCOMPARE(readableName(std::string_view(bytes.constData(), bytes.size())), shown);
    }

    // Up to 64 columns a name is shown whole; beyond, its first and last
    // 31 columns or fewer with an ellipsis between, never a piece of an
    // escape, and so is a 255-byte name in the tooltip.
    void longNamesShortenedInTheMiddle_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        const QString e = QString(QChar(0x2026));
        QTest::newRow("64 columns: whole") << QByteArray(60, 'a') + ".Red" << QString(60, 'a') + ".Red";
        // 61 + 4 = 65 columns, one over the limit. What remains is 31 columns, the ellipsis, and
        // 27 + 4 = 31 columns, so the ending that tells the marker's level survives.
        QTest::newRow("65 columns") << QByteArray(61, 'a') + ".Red" << QString(31, 'a') + e + QString(27, 'a') + ".Red";
        QTest::newRow("255 bytes") << QByteArray(251, 'a') + ".Red" << QString(31, 'a') + e + QString(27, 'a') + ".Red";
        // An escaped byte takes four columns and is kept or dropped whole. Seven make 28 columns
        // at the front, as an eighth would reach 32; at the back six make 24, plus 4 for ".Red",
        // again 28.
        QTest::newRow("255 escaped bytes") << QByteArray(251, '\xff') + ".Red"
                                           << QString("\\xFF").repeated(7) + e + QString("\\xFF").repeated(6) + ".Red";
        const QByteArray han("\xe6\xbc\xa2");  // U+6F22, a wide character
        // Each of these characters takes two columns, so 15 fill 30 of the 31 at the front and a
        // sixteenth would not fit. The back holds 13 x 2 + 4 = 30.
        QTest::newRow("wide characters") << han.repeated(84) + ".Red"
                                         << QString::fromUtf8(han.repeated(15)) + e
                                                + QString::fromUtf8(han.repeated(13)) + ".Red";
        // 30 x 2 + 4 = 64 columns, exactly the limit, though the name is 94 bytes long: width on
        // screen decides, not bytes.
        QTest::newRow("32 wide characters: whole")
            << han.repeated(30) + ".Red" << QString::fromUtf8(han.repeated(30)) + ".Red";
    }

    void longNamesShortenedInTheMiddle() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        const std::string name(bytes.constData(), bytes.size());
        QCOMPARE(shortReadableName(name), shown);
        qputenv("HOME", "/home/u");
        // The same expected text is checked inside a tooltip, which shows that the tooltip
        // shortens names by the same rule. "/srv" lies outside the HOME set above, so the heading
        // holds no tilde.
        QCOMPARE(markerToolTip("/srv", {1, {name}}), "1 marker in /srv:\n" + shown);
    }

    void homeShowsAsTilde_data() {
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("head");
        QTest::newRow("below home") << QByteArray("/home/u") << "/home/u/status"
                                    << "No markers in ~/status";
        QTest::newRow("home itself") << QByteArray("/home/u") << "/home/u"
                                     << "No markers in ~";
        // "/home/u" is a prefix of "/home/u2" as text but not as a path. The tilde may replace the
        // home directory only where a whole path component ends.
        QTest::newRow("a longer name") << QByteArray("/home/u") << "/home/u2/status"
                                       << "No markers in /home/u2/status";
        // With "/" as home every absolute path lies below it, so the path is left as it is.
        QTest::newRow("home is the root") << QByteArray("/") << "/srv/status"
                                          << "No markers in /srv/status";
        QTest::newRow("no home") << QByteArray() << "/srv/status"
                                 << "No markers in /srv/status";
    }

    void homeShowsAsTilde() {
        QFETCH(QByteArray, home);
        QFETCH(QString, dir);
        QFETCH(QString, head);
        // HOME is put back before the comparison, because a failing QCOMPARE returns from the
        // function at once and would leave this row's value to later tests.
        const QByteArray saved = qgetenv("HOME");
        qputenv("HOME", home);
        const QString text = markerToolTip(dir.toStdString(), {});
        qputenv("HOME", saved);
        QCOMPARE(text, head);
    }

    void tenNamesThenHowManyMore() {
        qputenv("HOME", "/home/u");
        std::vector<std::string> names;
        // 'a' to 'k' gives eleven names, one more than the tooltip lists.
        for (char c = 'a'; c <= 'k'; ++c) names.push_back(std::string(1, c) + ".Red");
        const QString ten = "a.Red\nb.Red\nc.Red\nd.Red\ne.Red\nf.Red\ng.Red\nh.Red\ni.Red\nj.Red";
        // Given more names than it lists, or only the ten the index names of many.
        QCOMPARE(markerToolTip("/srv", {11, names}), "11 markers in /srv:\n" + ten + "\nand 1 more");
        // Now ten names stand for 100000 markers: the remainder comes from the total passed in,
        // 100000 - 10 = 99990, and not from the length of the list. With a total of ten the
        // closing line disappears.
        names.resize(10);
        QCOMPARE(markerToolTip("/srv", {100000, names}), "100000 markers in /srv:\n" + ten + "\nand 99990 more");
        QCOMPARE(markerToolTip("/srv", {10, names}), "10 markers in /srv:\n" + ten);
        QCOMPARE(markerToolTip("/srv", {1, {"x.Red"}}), "1 marker in /srv:\nx.Red");
    }

    void directoryReadEverySecondSaysSo() {
        qputenv("HOME", "/home/u");
        const QString note = "(no change notices here: read every second)";
        // The note comes last, on its own line, whether or not names are listed. Without markers
        // the heading has no colon.
        QCOMPARE(markerToolTip("/mnt/share", {}, DirReading::EverySecond), "No markers in /mnt/share\n" + note);
        QCOMPARE(markerToolTip("/mnt/share", {1, {"x.Red"}}, DirReading::EverySecond),
                 "1 marker in /mnt/share:\nx.Red\n" + note);
        QVERIFY(!markerToolTip("/mnt/share", {1, {"x.Red"}}, DirReading::Notified).contains("every second"));
    }

    // What cannot be seen, why and since when, in local time; the home
    // directory as "~", and an errno's text going on the sentence.
    void blindnessSaysWhatWhyAndSince_data() {
        // The cause travels as an int and is cast back to Blind in the test, so the column needs
        // no metatype for the enum.
        QTest::addColumn<int>("why");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("line");
        using zemlok::Blind;
        // The detail's first letter is lowered because it continues a sentence. Only that letter
        // changes: in the "no thread" row the capital of "Resource", further in, stays.
        QTest::newRow("unreadable") << int(Blind::Unreadable) << "Permission denied"
                                    << "Cannot read ~/status: permission denied (since 14:02)";
        QTest::newRow("deleted") << int(Blind::Deleted) << ""
                                 << "~/status was deleted at 14:02; waiting for it to be made again";
        QTest::newRow("unmounted")
            << int(Blind::Unmounted) << ""
            << "The share on ~/status was unmounted at 14:02; waiting for it to be mounted again";
        QTest::newRow("moved away")
            << int(Blind::Elsewhere) << ""
            << "~/status no longer leads to its directory (since 14:02); waiting for one to be made there";
        QTest::newRow("replaced") << int(Blind::Replaced) << "a directory of another account"
                                  << "~/status now leads to a directory of another account (since 14:02)";
        QTest::newRow("not answering") << int(Blind::NotAnswering) << ""
                                       << "~/status is not answering (since 14:02)";
        QTest::newRow("helper gone") << int(Blind::LookoutGone) << "was killed by SIGKILL"
                                     << "Cannot see ~/status: its lookout process was killed by SIGKILL (since 14:02); "
                                        "starting another";
        // Unlike the killed process above, a stopped one still exists, and the line does not
        // announce that another is being started.
        QTest::newRow("helper stopped")
            << int(Blind::LookoutStopped) << "was stopped by SIGSTOP"
            << "Cannot see ~/status: its lookout process was stopped by SIGSTOP (since 14:02)";
        QTest::newRow("no thread") << int(Blind::NoThread) << "cannot start a thread: Resource temporarily unavailable"
                                   << "Cannot see ~/status: cannot start a thread: Resource temporarily unavailable "
                                      "(since 14:02); trying again every second";
        QTest::newRow("cannot hold") << int(Blind::CannotHold) << "No such file or directory"
                                     << "Cannot open ~/status: no such file or directory (since 14:02)";
    }

    void blindnessSaysWhatWhyAndSince() {
        QFETCH(int, why);
        QFETCH(QString, detail);
        QFETCH(QString, line);
        qputenv("HOME", "/home/u");
        // Built in local time and turned into seconds since the epoch, so the expected 14:02 holds
        // in whatever time zone the test runs. The 30 seconds are dropped, not rounded up to
        // 14:03.
        const QDateTime at(QDate(2026, 12, 17), QTime(14, 2, 30));  // local time
        const zemlok::Sight sight{static_cast<zemlok::Blind>(why), detail.toStdString(), at.toSecsSinceEpoch()};
        QCOMPARE(unseenLine(sight, "/home/u/status"), line);
    }

    void overdueMarkersSaidFirst() {
        using namespace std::chrono_literals;
        using zemlok::deadline::Lateness;
        // Ages are cut to whole units: 26 h 59 min reads "26 h ago". Of each closing pair only the
        // first duration appears in the text, as "expected every". The newline inside the second
        // name must come out escaped, or one job would fill two lines.
        std::vector<zemlok::deadline::Overdue> overdue = {
            {"backup.Grn", Lateness::Missed, 26h + 59min, {24h, 2h}},
            {"b\xff\nd.Yel", Lateness::Late, 16min, {15min, 1min}},  // read as any name is
        };
        const QString lines =
            "backup.Grn: missed \u2014 written 26 h ago, expected every 24 h\n"
            "b\\xFF\\x0Ad.Yel: late \u2014 written 16 min ago, expected every 15 min";
        QCOMPARE(overdueLines(overdue, 10), lines);
        // With a limit of one, only the first line stays, in the order given, and the remaining 2
        // - 1 = 1 job is counted.
        QCOMPARE(overdueLines(overdue, 1), lines.section('\n', 0, 0) + "\nand 1 more late or missed");
        QCOMPARE(overdueLines({}, 10), QString());
        // Empty overdue text leaves the tooltip unchanged, with no blank first line; otherwise a
        // single newline joins the two.
        QCOMPARE(withOverdue(QString(), "1 marker in /srv:\nx.Red"), "1 marker in /srv:\nx.Red");
        QCOMPARE(withOverdue("a", "b"), "a\nb");
        // The accessible name says the overdue job before the markers' count.
        QCOMPARE(accessibleTagName(zemlok::Corner::BottomRight, zemlok::color::Alert, {1, {"backup.Grn"}},
                                   overdueLines({overdue[0]}, 10)),
                 "ZemLok, bottom right: alert \u2014 backup.Grn: missed \u2014 written 26 h ago, expected every 24 h; "
                 "1 marker: backup.Grn");
    }

    void richTextShowsEveryCharacter() {
        // A marker's name may look like markup, so & and < must be escaped before the newline
        // becomes a br tag; the other way round, that tag would itself show as text. The pre style
        // keeps runs of spaces from collapsing into one.
        QCOMPARE(toolTipHtml("1 marker in /a&b:\n<b>x.Red"),
                 "<p style=\"white-space:pre\">1 marker in /a&amp;b:<br>&lt;b&gt;x.Red</p>");
    }
};

// The moc output is included after the class because a Q_OBJECT class defined in a .cpp file needs
// its meta-object code compiled in the same unit, where the class is visible.
QTEST_MAIN(TooltipTest)
#include "tooltip_test.moc"
