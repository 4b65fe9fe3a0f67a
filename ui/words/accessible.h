// SPDX-License-Identifier: MIT
// What a screen reader reads of the tag: its accessible name and description,
// kept current with the level it shows, and an event on every change of
// level so that the change is spoken, not only drawn.
#pragma once

#include <QString>

#include "level.h"
#include "runmode.h"
#include "status.h"

class QWidget;

// The tag's accessible name: the corner, the level and why, in one line, e.g.
// "ZemLok, bottom right: alert — 2 markers: a.Red, b.Red". What follows the
// level is, for a level, `why` (markers late or missed, when any) and the
// markers behind it (each as shortReadableName shows it, the first three
// then "and N more"); for color::Unseen, `why`: the reason it cannot see.
QString accessibleTagName(zemlok::Corner corner, zemlok::StatusColor level, const zemlok::MarkerNames& names,
                          const QString& why);

// Sets `tag`'s name and description (the tooltip's lines as plain text).
// A new name is what a screen reader hears of a change of level: Qt raises
// NameChanged for it, AT-SPI's property-change of the accessible name. (Qt
// 6.4 passes no Alert on to AT-SPI, and has no announcement yet.)
void describeTag(QWidget* tag, const QString& name, const QString& description);
