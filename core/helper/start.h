// SPDX-License-Identifier: MIT
// The lookouts a program makes: the window's, joined to a helper process
// that serves it, and a tool's or a test's, served in its own process.
#pragma once

#include <memory>

#include "../lookout/client.h"

namespace zemlok::helper {

// In main(), before any thread exists: a lookout served by a new helper
// process, which restart() replaces with another. Null (errno set) when
// no helper can be started.
std::unique_ptr<lookout::Lookout> startHelper();

// A lookout whose calls run on lanes of this process: for tools and tests,
// and wherever no helper is wanted.
std::unique_ptr<lookout::Lookout> localLookout();

}  // namespace zemlok::helper
