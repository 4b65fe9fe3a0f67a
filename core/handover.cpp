// SPDX-License-Identifier: MIT
#include "handover.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "companiontrust.h"
#include "entryrules.h"
#include "runmode.h"
#include "sys.h"

namespace zemlok {

namespace {

// Of the entries `names`, those that are not directories themselves (a symlink
// is an entry of its own, whatever it points to), in the same order.
std::vector<std::string> nonDirectories(const sys::Dir& dir, std::vector<std::string> names) {
    std::erase_if(names, [&dir](const std::string& n) {
        const sys::Kind k = sys::kindOf(dir, n, sys::Follow::No);
        return k == sys::Kind::Missing || k == sys::Kind::Directory;
    });
    return names;
}

// Every entry of `dir` whose name equals `name` ignoring ASCII case, of any
// kind, the exact-case one first, the others in directory order.
std::vector<std::string> namesIgnoringCase(const sys::Dir& dir, std::string_view name) {
    std::vector<std::string> found;
    // A directory that cannot be read has no such entry to write or remove.
    if (!name.empty())
        (void)sys::forEachEntry(dir, [&](std::string_view n, sys::Kind) { addIfMatching(found, n, name); });
    return found;
}

// The non-directory entries matching `name` ignoring ASCII case, exact case first.
std::vector<std::string> signalEntries(const sys::Dir& dir, std::string_view name) {
    return nonDirectories(dir, namesIgnoringCase(dir, name));
}

bool writeSignalIn(const sys::Dir& dir, const std::string& name) {
    if (!dir.ok()) return false;
    std::vector<std::string> all = namesIgnoringCase(dir, name);
    if (all.empty()) return sys::createEmpty(dir, name).ok();
    // An existing entry is the one written; only directories match: fail,
    // as creating a sibling differing in case would on a case-blind system.
    const std::vector<std::string> files = nonDirectories(dir, std::move(all));
    return !files.empty() && sys::truncateExisting(dir, files.front()).ok();
}

bool killFileIn(const sys::Dir& dir, const std::string& name) {
    if (!dir.ok()) return false;
    // Every matching non-directory entry goes (exact case first), so that no
    // case variant of a cleared signal is left to end the companion; the
    // first failure stops with false.
    for (const std::string& n : signalEntries(dir, name))
        if (!sys::removeEntry(dir, n).ok()) return false;
    return true;
}

bool signalPresentIn(const sys::Dir& dir, std::string_view name) {
    for (const std::string& n : namesIgnoringCase(dir, name))
        if (presentIn(dir, n)) return true;
    return false;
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

const std::vector<std::string>& closeSignalNames() {
    static const std::vector<std::string> names = {deriveNames("01", "/").closeSignal(),
                                                   deriveNames("1", "/").closeSignal(),
                                                   signalFileName('x'),
                                                   signalFileName('1'),
                                                   signalFileName('2'),
                                                   signalFileName('3'),
                                                   signalFileName('4')};
    return names;
}

namespace {

// The signal a switch-mode instance with this argument heeds; "" without identity.
std::string ownSignal(const std::string& arg) {
    const std::string id = companionIdentity(arg);
    return id.empty() ? std::string() : signalFileName(id[2] == 'X' ? 'x' : id[2]);
}

}  // namespace

bool writeSignal(const WorkDir& dir, const std::string& name) { return writeSignalIn(dir.dir(), name); }

bool KillFile(const WorkDir& dir, const std::string& name) { return killFileIn(dir.dir(), name); }

bool signalPresent(const WorkDir& dir, const std::string& name) { return signalPresentIn(dir.dir(), name); }

SwitchOutcome HandOver::step(StatusColor c, const std::string& arg, const WorkDir& dir, lookout::Lookout& lookout) {
    return step(c, arg, dir, DirIndex(lookout, dir.dir().fd(), DirIndex::onePass()));
}

namespace {

// A failed or refused companion is not tried again sooner than this: at the
// next one-second poll, which a coarse timer may fire up to 5 % early, but
// never at a poll that some change in the directory brought on sooner.
constexpr std::chrono::milliseconds kRetry{900};

// Our environment with PATH made safe for a companion (safeSearchPath),
// what was left out of it in `refused`. Without a safe entry, PATH is unset
// (the system's default then, never the working directory).
std::vector<std::string> companionEnvironment(std::vector<std::string>& refused) {
    std::vector<std::string> env = sys::ourEnvironment();
    std::optional<std::string> path;
    std::erase_if(env, [&path](const std::string& e) {
        if (!e.starts_with("PATH=")) return false;
        if (!path) path = e.substr(5);
        return true;
    });
    if (!path) return env;
    SearchPath safe = safeSearchPath(*path);
    refused = std::move(safe.refused);
    if (!safe.kept.empty()) env.push_back("PATH=" + safe.kept);
    return env;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

std::string startFailure(int err) {
    if (err == ETXTBSY) return "it is still open for writing (" + std::string(std::strerror(err)) + ")";
    return std::strerror(err);
}

}  // namespace

bool HandOver::settled(const sys::Program& program, Clock::time_point now) {
    if (program.sinceChange() >= settle_) return true;
    // Changed just now, or a ctime ahead of our clock (another host's, or the
    // clock went back): then unchanged for `settle` by our own watch.
    if (program.identity() != seen_) {
        seen_ = program.identity();
        seenSince_ = now;
    }
    return now - seenSince_ >= settle_;
}

SwitchOutcome HandOver::step(StatusColor c, const std::string& arg, const WorkDir& dir, const DirIndex& index) {
    const sys::Dir& d = dir.dir();
    if (!d.ok()) return {};
    for (const SwitchRow& row : kSwitchTable) {
        if (c != row.color) continue;  // only the row of c can apply
        if (arg == row.companionArg) return {};
        // A companion that resolves to a non-directory; failing that, any
        // entry of the name that is no directory itself (a dangling or
        // looping link), so that openCompanion says what is wrong with it.
        std::optional<std::string> exe = index.companion(row.executable);
        if (!exe) {
            const std::vector<std::string> others = nonDirectories(d, index.entriesMatching(row.executable));
            if (others.empty()) return {};
            exe = others.front();
        }

        const Clock::time_point now = Clock::now();
        if (*exe == failed_ && now < retryAt_) return {};
        const auto stay = [this, &exe, now](const std::string& why, bool touched) {
            failed_ = *exe;
            retryAt_ = now + kRetry;
            SwitchOutcome out;
            out.touchedDirectory = touched;
            if (told_.insert(*exe + '\0' + why).second) out.complaint = "not starting " + *exe + ": " + why;
            return out;
        };
        const sys::Result<sys::Program> opened = openCompanion(d, *exe);
        if (!opened.ok()) return stay(opened.message(), false);
        const sys::Program& program = *opened;
        if (!settled(program, now)) return {};  // still being written: looked at again next poll
        killFileIn(d, row.cleared);
        // Started now, it would see its own close signal and end at once.
        if (signalPresentIn(d, row.cleared)) return stay(std::string(row.cleared) + " cannot be removed", true);

        const std::string own = ownSignal(arg);
        const bool ownBefore = !own.empty() && signalPresentIn(d, own);
        for (const char* l = row.letters; *l; ++l) writeSignalIn(d, signalFileName(*l));  // failures passed over

        std::vector<std::string> refused;
        const std::vector<std::string> env = companionEnvironment(refused);
        const sys::Status started = sys::startDetached(d, program, {dir.path() + "/" + *exe, row.companionArg}, env);
        if (started.ok()) {
            SwitchOutcome out{SwitchResult::HandedOver, {}, true};
            if (!refused.empty()) out.complaint = "started " + *exe + " with PATH entries left out: " + joined(refused);
            return out;
        }
        // No hand-over took place: this instance must not end on the close
        // signal it has just written for itself.
        if (!ownBefore && !own.empty()) killFileIn(d, own);
        return stay(startFailure(started.error()), true);
    }
    return {};
}

std::optional<std::string> companionDue(StatusColor c, const std::string& arg, const DirIndex& index) {
    for (const SwitchRow& row : kSwitchTable)
        if (c == row.color) {
            if (arg == row.companionArg) return std::nullopt;
            // A link that leads nowhere (or loops) is no companion, but the
            // step must see it to say why it starts nothing.
            if (const auto exe = index.companion(row.executable)) return exe;
            if (index.hasNonDirectory(row.executable)) return index.entriesMatching(row.executable).front();
            return std::nullopt;
        }
    return std::nullopt;
}

std::optional<std::string> companionFor(StatusColor c, const std::string& arg) {
    for (const SwitchRow& row : kSwitchTable)
        if (c == row.color && arg != row.companionArg) return std::string(row.executable);
    return std::nullopt;
}

bool watcherSaysClose(const std::string& arg, const Names& names, const DirIndex& index) {
    const std::string signal = isCornerMode(arg) ? names.closeSignal() : ownSignal(arg);
    return !signal.empty() && index.hasNonDirectory(signal);
}

bool watcherSaysClose(const std::string& arg, const Names& names, const WorkDir& dir, lookout::Lookout& lookout) {
    return watcherSaysClose(arg, names, DirIndex(lookout, dir.dir().fd(), DirIndex::onePass()));
}

}  // namespace zemlok
