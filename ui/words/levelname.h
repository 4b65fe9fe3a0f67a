// SPDX-License-Identifier: MIT
// The words that name a tag and its level to a person who does not see its
// colour: a screen reader's name for it and its notifications.
#pragma once

#include <QString>

#include "level.h"
#include "runmode.h"

// "ZemLok, bottom right" for the tag in that corner.
QString tagTitle(zemlok::Corner corner);

// "failure", "alert", "warning", "green", "cannot see" (color::Unseen), or
// "no markers" for any other value.
const char* levelName(zemlok::StatusColor level);
