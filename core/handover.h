// Hand-over and close signals: the file protocol between instances.
//
// Every fixed name (signal files "*.Eop", companions "*.Exe") is looked up in
// the working directory without regard to ASCII case, so "derir1.eop" is the
// signal "DerIr1.Eop"; an existing entry is used under its own on-disk name.
// The directory is shared with other parties: no call here writes through a
// symlink, blocks on a FIFO, opens anything but a regular file or writes to a
// file with other links. A directory "" means "/".
#pragma once

#include <string>

#include "runmode.h"
#include "status.h"

namespace zemlok {

// "x" -> "RevEvu.Eop", "1".."4" -> "DerIr1.Eop".."DerIr4.Eop".
std::string signalFileName(char letter);

// Writes `name` empty in `dir`: creates it (O_CREAT|O_EXCL) when no entry
// matches it ignoring case; otherwise truncates the matching non-directory
// entry (the exact-case one when several match), only when it is a regular
// file with one link. Anything else (symlink, FIFO, socket, device,
// hard-linked file, or only a directory matching) is left alone: false.
bool writeSignal(const std::string& dir, const std::string& name);

// Removes `name` from `dir`: every non-directory entry matching it ignoring
// case (exact case first), so that no variant of the signal survives. True
// when there is none or all were removed. A regular file with one link is
// emptied through its own descriptor first; any other non-directory entry
// (symlink, FIFO, socket, device, hard-linked file) is unlinked as itself,
// never opened. False at the first step that fails, leaving that entry.
bool KillFile(const std::string& dir, const std::string& name);

enum class SwitchResult { Stay, HandedOver };

// One poll's hand-over decision in switch mode. When the status belongs to a
// companion other than `arg` whose executable is in `dir` (matched ignoring
// case; not a directory, links followed): KillFile on that companion's signal,
// writes the signals of its letters in order (failures passed over), starts
// that executable under its on-disk name, argv exactly {dir + "/" + name,
// companion argument}, working directory `dir`, detached (own session, stdin
// /dev/null, only fds 0-2, no zombie), and returns HandedOver once the exec
// has succeeded. The caller then waits 500 ms and closes the window.
// Everything else gives Stay; so does a companion that cannot be started:
// the next poll tries again.
SwitchResult switchStep(StatusColor c, const std::string& arg, const std::string& dir);

// The close-signal watcher: whether this instance must end now.
// Corner mode heeds the corner close signal of `names` (in names.workDir); "SWX" heeds "RevEvu.Eop" and "SW1".."SW4"
// heed "DerIr1.Eop".."DerIr4.Eop"; any other instance heeds none. A signal
// exists when an entry matching it ignoring case is not itself a directory
// (a symlink counts as the entry it is). Never deletes anything.
bool watcherSaysClose(const std::string& arg, const Names& names);

}  // namespace zemlok
