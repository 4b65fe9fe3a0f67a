// SPDX-License-Identifier: MIT
// The pure name rules: marker extensions and the rank of levels.
#include <gtest/gtest.h>

#include "markers.h"

namespace zemlok {
namespace {

// Only the text after the last dot decides: "x.tar.grn" is Green, while "x.Red.txt" and the
// dotless "Red" give InfoBk. The name holding a NUL is built with its length, 6, since a plain
// literal would end at "n".
TEST(MarkerLevel, ExtensionAfterLastDotIgnoringCase) {
    const std::pair<std::string_view, StatusColor> cases[] = {
        {"a.Flr", color::Failure},
        {"ALARM.RED", color::Alert},
        {".Yel", color::Warning},
        {"x.tar.grn", color::Green},
        {"x.Red.txt", color::InfoBk},
        {"x.Redx", color::InfoBk},
        {"Red", color::InfoBk},
        {"", color::InfoBk},
        {"x.", color::InfoBk},
        {"\xff\xfe.fLR", color::Failure},
        {std::string_view("n\0.Red", 6), color::Alert},
    };
    for (const auto& [name, level] : cases) EXPECT_EQ(markerLevel(name), level) << name;
}

// Tries all 25 ordered pairs, equal ones included, so a level must not outrank itself.
TEST(Outranks, FailureOverAlertOverWarningOverGreenOverNothing) {
    const StatusColor order[] = {color::InfoBk, color::Green, color::Warning, color::Alert, color::Failure};
    for (int lo = 0; lo < 5; ++lo)
        for (int hi = 0; hi < 5; ++hi) EXPECT_EQ(outranks(order[hi], order[lo]), hi > lo) << lo << " " << hi;
}

}  // namespace
}  // namespace zemlok
