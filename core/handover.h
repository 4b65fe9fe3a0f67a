// Hand-over and close signals: the file protocol between instances.
//
// Every fixed name (signal files "*.Eop", companions "*.Exe") is looked up in
// the working directory without regard to ASCII case, so "derir1.eop" is the
// signal "DerIr1.Eop". The directory is shared with other parties: no call
// here follows a symlink, blocks on a FIFO or writes to a file with other links.
#pragma once

#include <string>

#include "status.h"

namespace zemlok {

// "x" -> "RevEvu.Eop", "1".."4" -> "DerIr1.Eop".."DerIr4.Eop".
std::string signalFileName(char letter);

// Writes `name` empty in `dir`: creates it when no entry of that name exists,
// truncates it when it is a regular file with one link. Anything else
// (symlink, FIFO, directory, hard-linked file) is left alone and gives false.
bool writeSignal(const std::string& dir, const std::string& name);

// Removes `name` from `dir`. True when no such non-directory entry exists or
// it was removed. A regular file with one link is emptied through its own
// descriptor first; any other non-directory entry is unlinked as it is,
// never opened. False, leaving the entry, when a step fails.
bool KillFile(const std::string& dir, const std::string& name);

enum class SwitchResult { Stay, HandedOver };

// One poll's hand-over decision in switch mode. When the status belongs to a
// companion other than `arg` whose executable is in `dir`: clears that
// companion's signal, writes the signals of the others, starts the companion
// detached with its switch argument in `dir`, and returns HandedOver. The
// caller then waits 500 ms and closes. A companion that cannot be started
// gives Stay, so the next poll tries again.
SwitchResult switchStep(StatusColor c, const std::string& arg, const std::string& dir);

// The close-signal watcher: whether this instance must end now.
// Corner mode heeds progName + ".Eop"; the five companion identities heed
// their own signal; any other instance heeds none. Never deletes anything.
bool watcherSaysClose(const std::string& arg, const std::string& progName,
                      const std::string& dir);

}  // namespace zemlok
