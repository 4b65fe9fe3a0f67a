// SPDX-License-Identifier: MIT
// The lookout's answers on the event loop: a notifier on its answer
// descriptor hands them on as they come, so that nothing on the window's
// thread waits for one.
#pragma once

// Once per process, after the application object exists; it goes with it.
void pumpLookoutOnEventLoop();
