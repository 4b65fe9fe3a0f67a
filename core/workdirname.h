// SPDX-License-Identifier: MIT
// Which directory the process works in, as the names of the first show see
// it: the one place that asks the system for it (getcwd, argv[0], $PWD), so
// that the run mode itself stays pure.
#pragma once

#include <string>

#include "runmode.h"
#include "sys.h"

namespace zemlok {

// Reads the process's current directory and derives the names from it. An
// instance whose current directory has been deleted takes the path it was
// started for instead (for a companion, an absolute argv[0] naming it
// there; else an absolute $PWD): the directory may be there again, to be
// adopted under the owner rule of WorkDir. Fails (getcwd's errno) when no
// path can be had.
sys::Result<Names> firstShowDerivation(const std::string& arg);

}  // namespace zemlok
