// SPDX-License-Identifier: MIT
// The desktop connection: which Qt platform to run on, and a clean failure
// when there is no display to connect to, or no thread for the toolkit.
#pragma once

// On a Wayland session with an X display at hand and no platform chosen by the
// user, runs on xcb: only X lets a window place itself in a corner and stay on top.
void preferXcbOnWayland();

// Until the returned guard's scope ends, Qt's start-up messages are held back
// and a fatal one (no display) becomes one line on stderr and exit status 1.
class DisplayFailureGuard {
public:
    DisplayFailureGuard();
    ~DisplayFailureGuard();
    DisplayFailureGuard(const DisplayFailureGuard&) = delete;
    DisplayFailureGuard& operator=(const DisplayFailureGuard&) = delete;
};

// For the life of the process, a thread the toolkit cannot start (the
// account at its limit on processes) becomes one line on stderr and exit
// status 1: without its event thread the window would hang without a word.
// The guard above does the same while it holds.
void endOnThreadFailure();
