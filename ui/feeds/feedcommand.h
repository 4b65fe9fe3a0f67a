// SPDX-License-Identifier: MIT
// The feeds as commands: `zemlok --check [DIR]`, one answer for a
// monitoring system, and `zemlok --follow[=FORMAT] [DIR]`, a line per change
// for a terminal, a script or a panel. Neither needs a display.
#pragma once

#include <string>

// Whether the first argument asks for a feed.
bool isFeedCommand(const std::string& firstArg);

// Runs it and gives the exit status: --check the plugin's (0 to 3), --follow
// 0 once its output or its close signal ends it; 2 with `usage` on stderr
// for a usage error, 1 where it cannot start.
int runFeedCommand(int argc, char* argv[], const char* usage);
