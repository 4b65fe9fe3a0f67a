#include "handover.h"

#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "runmode.h"
#include "sys.h"

namespace zemlok {

namespace {

// Of the entries `names`, those that are not directories themselves (a symlink
// is an entry of its own, whatever it points to), in the same order.
std::vector<std::string> nonDirectories(const sys::Dir& dir, std::vector<std::string> names) {
    std::erase_if(names, [&dir](const std::string& n) {
        const sys::Kind k = sys::kindOf(dir, n, /*followLinks=*/false);
        return k == sys::Kind::Missing || k == sys::Kind::Directory;
    });
    return names;
}

// The non-directory entries matching `name` ignoring ASCII case, exact case first.
std::vector<std::string> signalEntries(const sys::Dir& dir, std::string_view name) {
    return nonDirectories(dir, sys::namesIgnoringCase(dir, name));
}

bool writeSignalIn(const sys::Dir& dir, const std::string& name) {
    if (!dir.ok()) return false;
    std::vector<std::string> all = sys::namesIgnoringCase(dir, name);
    if (all.empty()) return sys::createEmpty(dir, name);
    // An existing entry is the one written; only directories match: fail,
    // as creating a sibling differing in case would on a case-blind system.
    const std::vector<std::string> files = nonDirectories(dir, std::move(all));
    return !files.empty() && sys::truncateExisting(dir, files.front());
}

bool killFileIn(const sys::Dir& dir, const std::string& name) {
    if (!dir.ok()) return false;
    // Every matching non-directory entry goes (exact case first), so that no
    // case variant of a cleared signal is left to end the companion; the
    // first failure stops with false.
    for (const std::string& n : signalEntries(dir, name))
        if (!sys::removeEntry(dir, n)) return false;
    return true;
}

// The on-disk name of the companion executable `name`: a matching entry that
// is not a directory, following links (a dangling link is no executable).
std::optional<std::string> findCompanion(const sys::Dir& dir, std::string_view name) {
    for (std::string& n : sys::namesIgnoringCase(dir, name)) {
        const sys::Kind k = sys::kindOf(dir, n, /*followLinks=*/true);
        if (k == sys::Kind::Regular || k == sys::Kind::Other) return std::move(n);
    }
    return std::nullopt;
}

struct SwitchRow {
    StatusColor color;
    const char* companionArg;
    const char* executable;
    const char* cleared;
    const char* letters;
};

// One row per status: the companion that stands for it and the signals it sends.
constexpr SwitchRow kSwitchTable[] = {
    {color::Green, "SW1", "DerIr1.Exe", "DerIr1.Eop", "x234"},
    {color::Warning, "SW2", "DerIr2.Exe", "DerIr2.Eop", "x134"},
    {color::Alert, "SW3", "DerIr3.Exe", "DerIr3.Eop", "x124"},
    {color::Failure, "SW4", "DerIr4.Exe", "DerIr4.Eop", "x123"},
    {color::None, "SWX", "RevEvu.Exe", "RevEvu.Eop", "1234"},
};

}  // namespace

std::string signalFileName(char letter) {
    if (letter == 'x') return "RevEvu.Eop";
    return std::string("DerIr") + letter + ".Eop";
}

bool writeSignal(const std::string& dir, const std::string& name) { return writeSignalIn(sys::Dir(dir), name); }

bool KillFile(const std::string& dir, const std::string& name) { return killFileIn(sys::Dir(dir), name); }

SwitchResult switchStep(StatusColor c, const std::string& arg, const std::string& dir) {
    const sys::Dir d(dir);
    if (!d.ok()) return SwitchResult::Stay;
    for (const SwitchRow& row : kSwitchTable) {
        if (c != row.color) continue;  // only the row of c can apply
        if (arg == row.companionArg) return SwitchResult::Stay;
        const std::optional<std::string> exe = findCompanion(d, row.executable);
        if (!exe) return SwitchResult::Stay;

        killFileIn(d, row.cleared);
        for (const char* l = row.letters; *l; ++l) writeSignalIn(d, signalFileName(*l));  // failures passed over

        // The executable found above, under its on-disk name, with the
        // companion argument as its only argument, in the directory.
        std::string path = dir + "/" + *exe;  // "" is the root
        if (!dir.empty() && dir.front() != '/') {
            try {
                path = sys::currentDir() + "/" + path;
            } catch (const std::system_error&) {
                return SwitchResult::Stay;
            }
        }
        // A companion that cannot be started keeps this instance polling.
        return sys::startDetached(d, {path, row.companionArg}) == 0 ? SwitchResult::HandedOver
                                                                    : SwitchResult::Stay;
    }
    return SwitchResult::Stay;
}

bool watcherSaysClose(const std::string& arg, const Names& names) {
    std::string signal;
    if (isCornerMode(arg)) {
        signal = names.closeSignal();
    } else {
        const std::string id = companionIdentity(arg);
        if (id.empty()) return false;
        signal = signalFileName(id[2] == 'X' ? 'x' : id[2]);
    }
    const sys::Dir d(names.workDir);
    return d.ok() && !signalEntries(d, signal).empty();
}

}  // namespace zemlok
