// SPDX-License-Identifier: MIT
#include "tooltip.h"

#include <QDateTime>
#include <QStringList>
#include <QtGlobal>
#include <algorithm>

namespace {

// The widest a name is shown, in columns of its shown text (a wide
// character counts two, an escape \xNN four): about half a small screen's
// width (1024 pixels) in the tooltip's font, and a quarter of the escapes
// of a 255-byte name.
constexpr qsizetype kWidest = 64;

// U+2026, which stands for what a long name's middle left out.
constexpr char16_t kEllipsis = 0x2026;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the UTF-8 sequence that the byte `lead` starts, or 0 when no
// well-formed sequence starts with it.
std::size_t leadLength(unsigned char lead) {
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
    if (len == 0 || i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k)
        if (!isContinuation(static_cast<unsigned char>(s[i + k]))) return 0;
    const auto d = len > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90))
        return 0;
    return len;
}

// Whether the character shows as nothing, as a blank or as a line break,
// or could stand for the omission in a shortened name: then it is escaped.
// Controls, format characters (bidi overrides, zero-width ones), line and
// paragraph separators, every space but U+0020 (no-break, thin, ideographic
// ...), and the fillers and selectors Unicode lists as default-ignorable
// though they are letters or marks (U+115F, U+1160, U+3164, U+FFA0, U+034F,
// U+17B4, U+17B5, U+180B to U+180F, variation selectors); the braille blank
// U+2800; the ellipsis U+2026.
bool unsafe(char32_t c) {
    switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph: return true;
        case QChar::Separator_Space: return c != U' ';
        default: break;
    }
    return c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || (c >= 0x180B && c <= 0x180F)
           || c == kEllipsis || c == 0x2800 || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFFA0
           || (c >= 0xE0000 && c <= 0xE0FFF);
}

// Combining marks shown on one character: enough for any language's
// letters (Vietnamese takes two); more would stack over the lines above.
constexpr int kMostMarks = 4;

bool isMark(char32_t c) {
    const QChar::Category k = QChar::category(c);
    return k == QChar::Mark_NonSpacing || k == QChar::Mark_SpacingCombining || k == QChar::Mark_Enclosing;
}

// What `bytes` shows as, piece by piece: a character as it is, or the
// escapes of one unreadable sequence, or "\\" for a backslash. Combining
// marks beyond kMostMarks in a row are escaped too.
std::vector<QString> shownPieces(std::string_view bytes) {
    std::vector<QString> pieces;
    std::size_t i = 0;
    int marks = 0;  // combining marks shown in a row
    while (i < bytes.size()) {
        const std::size_t len = sequenceAt(bytes, i);
        const QString piece = QString::fromUtf8(bytes.data() + i, static_cast<qsizetype>(len));
        const char32_t c = piece.toUcs4().value(0);
        marks = len != 0 && isMark(c) ? marks + 1 : 0;
        if (len == 0 || unsafe(c) || marks > kMostMarks) {
            // Unreadable or invisible: each of its bytes as \xNN.
            QString escaped;
            for (const std::size_t end = i + std::max<std::size_t>(len, 1); i < end; ++i)
                escaped += QString::asprintf("\\x%02X", static_cast<unsigned char>(bytes[i]));
            pieces.push_back(escaped);
            continue;
        }
        pieces.push_back(piece == QLatin1String("\\") ? QStringLiteral("\\\\") : piece);
        i += len;
    }
    return pieces;
}

// Columns of a piece: two for a wide character (East Asian scripts and
// fullwidth forms, emoji), one for any other, one per character of an escape
// (every piece that begins with a backslash is one).
qsizetype columns(const QString& piece) {
    const char32_t c = piece.toUcs4().value(0);
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3)
                      || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
                      || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || c >= 0x20000;
    if (piece.startsWith(QLatin1Char('\\'))) return piece.size();  // an escape, or "\\"
    return wide ? 2 : 1;
}

}  // namespace

QString homeAsTilde(const std::string& dir) {
    const QByteArray home = qgetenv("HOME");
    const std::string_view h(home.constData(), home.size());
    if (h.size() > 1 && dir.compare(0, h.size(), h) == 0 && (dir.size() == h.size() || dir[h.size()] == '/'))
        return QLatin1Char('~') + readableName(std::string_view(dir).substr(h.size()));
    return readableName(dir);
}

QString readableName(std::string_view bytes) {
    QString out;
    for (const QString& piece : shownPieces(bytes)) out += piece;
    return out;
}

QString shortReadableName(std::string_view bytes) {
    const std::vector<QString> pieces = shownPieces(bytes);
    qsizetype total = 0;
    for (const QString& p : pieces) total += columns(p);
    if (total <= kWidest) return readableName(bytes);
    // Whole pieces from either end, each side up to half the room left
    // beside the ellipsis: an escape is never cut.
    const qsizetype half = (kWidest - 1) / 2;
    QString head, tail;
    qsizetype headCols = 0, tailCols = 0;
    std::size_t front = 0, back = pieces.size();
    for (; front < back && headCols + columns(pieces[front]) <= half; ++front) {
        headCols += columns(pieces[front]);
        head += pieces[front];
    }
    for (; back > front && tailCols + columns(pieces[back - 1]) <= half; --back) {
        tailCols += columns(pieces[back - 1]);
        tail.prepend(pieces[back - 1]);
    }
    return head + QChar(kEllipsis) + tail;
}

QString markerToolTip(const std::string& dir, const zemlok::MarkerNames& names, DirReading reading) {
    const QString where = homeAsTilde(dir);
    QStringList lines;
    if (names.count == 0)
        lines << QStringLiteral("No markers in %1").arg(where);
    else
        lines << (names.count == 1 ? QStringLiteral("1 marker in %1:").arg(where)
                                   : QStringLiteral("%1 markers in %2:").arg(names.count).arg(where));
    const std::size_t listed = std::min({names.first.size(), names.count, zemlok::kNamesListed});
    for (std::size_t i = 0; i < listed; ++i) lines << shortReadableName(names.first[i]);
    if (names.count > listed) lines << QStringLiteral("and %1 more").arg(names.count - listed);
    if (reading == DirReading::EverySecond) lines << QStringLiteral("(no change notices here: read every second)");
    return lines.join(QLatin1Char('\n'));
}

QString toolTipHtml(const QString& text) {
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(html);
}

QString unseenLine(const zemlok::Sight& sight, const std::string& dir) {
    using zemlok::Blind;
    const QString where = homeAsTilde(dir);
    const QString at = QDateTime::fromSecsSinceEpoch(sight.since).toString(QStringLiteral("HH:mm"));
    QString detail = QString::fromStdString(sight.detail);
    // An errno's text begins a sentence of its own; here it goes on one.
    if (detail.size() > 1 && detail[0].isUpper() && detail[1].isLower()) detail[0] = detail[0].toLower();
    switch (sight.why) {
        case Blind::No: return {};
        case Blind::LookoutGone:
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
        case Blind::Elsewhere:
            return QStringLiteral("%1 no longer leads to its directory (since %2); waiting for one to be made there")
                .arg(where, at);
        case Blind::Replaced: return QStringLiteral("%1 now leads to %2 (since %3)").arg(where, detail, at);
        case Blind::NotAnswering: return QStringLiteral("%1 is not answering (since %2)").arg(where, at);
        case Blind::Unreadable: return QStringLiteral("Cannot read %1: %2 (since %3)").arg(where, detail, at);
    }
    return {};
}
