// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Decodes a whole JPEG file held in memory into an RGB888 image.
// On failure returns a null image and, when `error` is given, stores a text
// naming the cause in libjpeg's own words; libjpeg's warnings (corrupt or
// missing data) count as failures, so a damaged picture is never half shown.
// On success `error` is cleared. Never exits the process.
QImage decodeJpeg(const QByteArray& data, QString* error);
