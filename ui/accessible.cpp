// SPDX-License-Identifier: MIT
#include "accessible.h"

#include <QStringList>
#include <QWidget>
#include <algorithm>

#include "tooltip.h"

using namespace zemlok;

namespace {

// A name is heard in full: a few markers say enough, the description has the rest.
constexpr std::size_t kSpoken = 3;

const char* cornerWords(Corner corner) {
    switch (corner) {
        case Corner::TopLeft: return "top left";
        case Corner::TopRight: return "top right";
        case Corner::BottomLeft: return "bottom left";
        case Corner::BottomRight: return "bottom right";
        case Corner::None: break;
    }
    return "no corner";
}

// Any value without a case of its own reads as "no markers", so a new level needs a case here or
// it is spoken as if nothing were there.
const char* levelWords(StatusColor level) {
    switch (level) {
        case color::Failure: return "failure";
        case color::Alert: return "alert";
        case color::Warning: return "warning";
        case color::Green: return "green";
        case color::Unseen: return "cannot see";
        default: return "no markers";
    }
}

// Five names A to E give "5 markers: A, B, C, and 2 more": the count is of all the names, the list
// stops after kSpoken, in the order given.
QString markerWords(const std::vector<std::string>& names) {
    if (names.empty()) return QStringLiteral("no markers");
    QStringList listed;
    const std::size_t n = std::min(names.size(), kSpoken);
    for (std::size_t i = 0; i < n; ++i) listed << shortReadableName(names[i]);
    if (names.size() > n) listed << QStringLiteral("and %1 more").arg(names.size() - n);
    const QString count =
        names.size() == 1 ? QStringLiteral("1 marker") : QStringLiteral("%1 markers").arg(names.size());
    // Joined by concatenation and not by arg(), so a marker name that holds "%1" is spoken as it
    // stands.
    return count + QStringLiteral(": ") + listed.join(QStringLiteral(", "));
}

}  // namespace

// The head carries corner and level. Unseen is settled before rank is asked, so its reason is
// spoken whatever its rank, and the names are ignored then.
QString accessibleTagName(Corner corner, StatusColor level, const std::vector<std::string>& names,
                          const QString& unseenReason) {
    const QString head =
        QStringLiteral("ZemLok, %1: %2").arg(QLatin1String(cornerWords(corner)), QLatin1String(levelWords(level)));
    if (level == color::Unseen) return head + QStringLiteral(" — ") + unseenReason;
    if (rank(level) == 0) return head;  // silver: "no markers" says it all
    return head + QStringLiteral(" — ") + markerWords(names);
}

void describeTag(QWidget* tag, const QString& name, const QString& description) {
    // The description first: a reader that speaks on the name's change reads both.
    tag->setAccessibleDescription(description);
    tag->setAccessibleName(name);
}
