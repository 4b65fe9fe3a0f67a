#include "tooltip.h"

#include <QStringList>
#include <QtGlobal>
#include <algorithm>

namespace {

constexpr int kListed = 10;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at s[i], or 0 when there is none
// (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t sequenceAt(std::string_view s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
        : (c >= 0xF0 && c <= 0xF4)                                              ? 4
                                                                                : 0;
    if (len == 0 || i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k)
        if (!isContinuation(static_cast<unsigned char>(s[i + k])))
            return 0;
    const auto d = len > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90))
        return 0;
    return len;
}

QString homeAsTilde(const std::string& dir)
{
    const QByteArray home = qgetenv("HOME");
    const std::string_view h(home.constData(), home.size());
    if (h.size() > 1 && dir.compare(0, h.size(), h) == 0 && (dir.size() == h.size() || dir[h.size()] == '/'))
        return QLatin1Char('~') + readableName(std::string_view(dir).substr(h.size()));
    return readableName(dir);
}

}  // namespace

QString readableName(std::string_view bytes)
{
    QString out;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t len = sequenceAt(bytes, i);
        if (len > 0) {
            const QString piece = QString::fromUtf8(bytes.data() + i, static_cast<qsizetype>(len));
            const QChar::Category kind = QChar::category(piece.toUcs4().value(0));
            if (kind == QChar::Other_Control || kind == QChar::Other_Format)
                len = 0;
            else
                out += piece == QLatin1String("\\") ? QStringLiteral("\\\\") : piece;
        }
        if (len == 0) {  // escaped byte by byte
            for (std::size_t end = i + std::max<std::size_t>(sequenceAt(bytes, i), 1); i < end; ++i)
                out += QString::asprintf("\\x%02X", static_cast<unsigned char>(bytes[i]));
            continue;
        }
        i += len;
    }
    return out;
}

QString markerToolTip(const std::string& dir, const std::vector<std::string>& names)
{
    const QString where = homeAsTilde(dir);
    if (names.empty())
        return QStringLiteral("No markers in %1").arg(where);
    QStringList lines;
    lines << (names.size() == 1 ? QStringLiteral("1 marker in %1:").arg(where)
                                : QStringLiteral("%1 markers in %2:").arg(names.size()).arg(where));
    const std::size_t listed = std::min<std::size_t>(names.size(), kListed);
    for (std::size_t i = 0; i < listed; ++i)
        lines << readableName(names[i]);
    if (names.size() > listed)
        lines << QStringLiteral("and %1 more").arg(names.size() - listed);
    return lines.join(QLatin1Char('\n'));
}

QString toolTipHtml(const QString& text)
{
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"))
        + QStringLiteral("</p>");
}
