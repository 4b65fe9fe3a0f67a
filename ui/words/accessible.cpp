// SPDX-License-Identifier: MIT
#include "accessible.h"

#include <QStringList>
#include <QWidget>
#include <algorithm>

#include "levelname.h"
#include "tooltip.h"

using namespace zemlok;

namespace {

// A name is heard in full: a few markers say enough, the description has the rest.
constexpr std::size_t kSpoken = 3;

QString markerWords(const MarkerNames& names) {
    if (names.count == 0) return QStringLiteral("no markers");
    QStringList listed;
    const std::size_t n = std::min({names.first.size(), names.count, kSpoken});
    for (std::size_t i = 0; i < n; ++i) listed << shortReadableName(names.first[i]);
    if (names.count > n) listed << QStringLiteral("and %1 more").arg(names.count - n);
    const QString count = names.count == 1 ? QStringLiteral("1 marker") : QStringLiteral("%1 markers").arg(names.count);
    return count + QStringLiteral(": ") + listed.join(QStringLiteral(", "));
}

}  // namespace

QString accessibleTagName(Corner corner, StatusColor level, const MarkerNames& names, const QString& why) {
    const QString head = tagTitle(corner) + QStringLiteral(": ") + QLatin1String(levelName(level));
    if (level == color::Unseen) return head + QStringLiteral(" — ") + why;
    if (rank(level) == 0) return head;  // silver: "no markers" says it all
    const QString late = why.isEmpty()
                             ? QString()
                             : QString(why).replace(QLatin1Char('\n'), QStringLiteral("; ")) + QStringLiteral("; ");
    return head + QStringLiteral(" — ") + late + markerWords(names);
}

void describeTag(QWidget* tag, const QString& name, const QString& description) {
    // The name first: it is what a reader speaks on a change, and a reader
    // that hears of the description's change first would read it beside the
    // old level's name.
    tag->setAccessibleName(name);
    tag->setAccessibleDescription(description);
}
