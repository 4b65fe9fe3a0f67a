// SPDX-License-Identifier: MIT
#include "overdue.h"

#include <QStringList>

#include "deadline/note.h"
#include "tooltip.h"

// Joins late markers into lines without a trailing newline; an empty list gives an empty string,
// which withOverdue() takes as nothing to put first.
QString overdueLines(const std::vector<zemlok::deadline::Overdue>& overdue, std::size_t first) {
    QStringList lines;
    for (std::size_t i = 0; i < overdue.size() && i < first; ++i)
        lines << shortReadableName(overdue[i].name) + QStringLiteral(": ")
                     + QString::fromStdString(zemlok::deadline::sayLateness(overdue[i]));
    // With 5 overdue and `first` 3 this says 2; the test keeps the unsigned subtraction from
    // wrapping.
    if (overdue.size() > first) lines << QStringLiteral("and %1 more late or missed").arg(overdue.size() - first);
    return lines.join(QLatin1Char('\n'));
}

QString withOverdue(const QString& late, const QString& lines) {
    return late.isEmpty() ? lines : late + QLatin1Char('\n') + lines;
}
