// SPDX-License-Identifier: MIT
#include "tooltip.h"

#include <QDateTime>
#include <QStringList>
#include <QtGlobal>
#include <algorithm>

namespace {

constexpr int kListed = 10;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the UTF-8 sequence that the byte `lead` starts, or 0 when no
// well-formed sequence starts with it.
std::size_t leadLength(unsigned char lead) {
    // The gaps between the ranges are deliberate rejections: 0x80 to 0xBF are continuation bytes,
    // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 upwards would pass U+10FFFF.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when there is none
// (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t sequenceAt(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = leadLength(c);
    // The length is checked before the loop reads ahead, so a sequence cut short at the end of `s`
    // is never read past it.
    if (len == 0 || i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k)
        if (!isContinuation(static_cast<unsigned char>(s[i + k]))) return 0;
    const auto d = len > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
    // Four lead bytes narrow the range of the second byte: below it 0xE0 and 0xF0 would be
    // overlong, above it 0xED would give a surrogate and 0xF4 a value beyond Unicode. ED A0 80,
    // for instance, would be U+D800 and is refused.
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90))
        return 0;
    return len;
}

QString homeAsTilde(const std::string& dir) {
    const QByteArray home = qgetenv("HOME");
    const std::string_view h(home.constData(), home.size());
    // The size test matters when HOME is unset: an empty prefix matches everything, and "/srv"
    // would read "~/srv". The check of the next character keeps "/home/u2" whole when HOME is
    // "/home/u", while "/home/u/status" becomes "~/status".
    if (h.size() > 1 && dir.compare(0, h.size(), h) == 0 && (dir.size() == h.size() || dir[h.size()] == '/'))
        return QLatin1Char('~') + readableName(std::string_view(dir).substr(h.size()));
    return readableName(dir);
}

}  // namespace

QString readableName(std::string_view bytes) {
    QString out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t len = sequenceAt(bytes, i);
        const QString piece = QString::fromUtf8(bytes.data() + i, static_cast<qsizetype>(len));
        // The category is taken from the whole code point, because a character beyond U+FFFF is
        // two QChars, and either half alone would count as a surrogate.
        const QChar::Category kind = len ? QChar::category(piece.toUcs4().value(0)) : QChar::Other_NotAssigned;
        if (len == 0 || kind == QChar::Other_Control || kind == QChar::Other_Format) {
            // Unreadable or invisible: each of its bytes as \xNN.
            for (const std::size_t end = i + std::max<std::size_t>(len, 1); i < end; ++i)
                out += QString::asprintf("\\x%02X", static_cast<unsigned char>(bytes[i]));
            // The loop above has already moved `i` past the escaped bytes. A malformed sequence
            // gives up just one byte per pass, so decoding resumes at the very next one.
            continue;
        }
        // Doubling the backslash keeps escapes unambiguous: a newline in a name shows as \x0A,
        // whereas a name that spells out those four characters shows as \\x0A.
        out += piece == QLatin1String("\\") ? QStringLiteral("\\\\") : piece;
        i += len;
    }
    return out;
}

QString markerToolTip(const std::string& dir, const std::vector<std::string>& names, DirReading reading) {
    const QString where = homeAsTilde(dir);
    QStringList lines;
    if (names.empty())
        lines << QStringLiteral("No markers in %1").arg(where);
    else
        lines << (names.size() == 1 ? QStringLiteral("1 marker in %1:").arg(where)
                                    : QStringLiteral("%1 markers in %2:").arg(names.size()).arg(where));
    // Twelve names give the heading with the full count, ten names and "and 2 more".
    const std::size_t listed = std::min<std::size_t>(names.size(), kListed);
    for (std::size_t i = 0; i < listed; ++i) lines << readableName(names[i]);
    if (names.size() > listed) lines << QStringLiteral("and %1 more").arg(names.size() - listed);
    if (reading == DirReading::EverySecond) lines << QStringLiteral("(no change notices here: read every second)");
    // Names cannot add lines of their own, since readableName() has escaped any newline in them.
    return lines.join(QLatin1Char('\n'));
}

QString toolTipHtml(const QString& text) {
    // Escaping has to come before the line breaks go in, or the <br> tags would be escaped too and
    // appear as text.
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(html);
}

QString unseenLine(const zemlok::Sight& sight, const std::string& dir) {
    using zemlok::Blind;
    const QString where = homeAsTilde(dir);
    const QString at = QDateTime::fromSecsSinceEpoch(sight.since).toString(QStringLiteral("HH:mm"));
    // "Permission denied" becomes "permission denied" below, while "I/O error" keeps its capital
    // because no lowercase letter follows it.
    QString detail = QString::fromStdString(sight.detail);
    // An errno's text begins a sentence of its own; here it goes on one.
    if (detail.size() > 1 && detail[0].isUpper() && detail[1].isLower()) detail[0] = detail[0].toLower();
    switch (sight.why) {
        case Blind::No: return {};
        case Blind::LookoutGone:
            // The arguments go to a single arg() call, which replaces the markers in one pass;
            // with chained calls a directory name containing "%2" would itself be filled in.
            return QStringLiteral("Cannot see %1: its lookout process %2 (since %3); starting another")
                .arg(where, detail, at);
        case Blind::LookoutStopped:
            return QStringLiteral("Cannot see %1: its lookout process %2 (since %3)").arg(where, detail, at);
        case Blind::NoThread:
            return QStringLiteral("Cannot see %1: %2 (since %3); trying again every second").arg(where, detail, at);
        case Blind::CannotHold: return QStringLiteral("Cannot open %1: %2 (since %3)").arg(where, detail, at);
        case Blind::Deleted:
            return QStringLiteral("%1 was deleted at %2; waiting for it to be made again").arg(where, at);
        case Blind::Unmounted:
            return QStringLiteral("The share on %1 was unmounted at %2; waiting for it to be mounted again")
                .arg(where, at);
        case Blind::NotAnswering: return QStringLiteral("%1 is not answering (since %2)").arg(where, at);
        case Blind::Unreadable: return QStringLiteral("Cannot read %1: %2 (since %3)").arg(where, detail, at);
    }
    // A reason without a case of its own yields an empty string, as Blind::No does.
    return {};
}
