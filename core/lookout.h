// SPDX-License-Identifier: MIT
// The lookout: where the calls that can block on a file system are made, so
// that the window's thread never waits on one, and so that a call stuck in a
// share that stopped answering is never part of the process that has to end.
//
// Design. The program forks, before anything else (one thread, no window,
// no descriptor of the display yet), a helper process joined by a socket
// pair. The helper runs the lanes (lanes.h: one worker per mount, so a
// stalled mount never delays another) and answers over the socket; it has
// no descriptor but 0 to 2 and its socket, keeps the instance's working
// directory (which it holds for it: the instance itself never looks it up),
// dies with its parent (PR_SET_PDEATHSIG) and ends at the end of its socket. The parent
// never waits for it. When the instance ends, whatever is stuck in a share
// is in the helper: the instance is gone at once, and the helper goes once
// the share answers (its SIGKILL is waiting).
//
// The caller's side is this class, one per process, used on one thread:
// calls are sent at once and answered later; pump() hands on the answers
// that have come, and wait() waits for them at most as long as told, on the
// socket only. Without a helper (tools, tests, and the helper itself) the
// same calls run on lanes in this process.
//
// What goes there: holding the working directory and following it (WorkDir:
// re-made, mounted over, unmounted), reading a directory that inotify cannot
// serve, following every symlink of a marker or companion, and the hand-over
// step (which opens the companion and writes the signal files).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "lanes.h"

namespace zemlok {

class Lookout {
public:
    using Handler = std::function<void(const Answer&)>;

    // The calling thread's lookout.
    static Lookout& get();

    // In main(), before any thread exists: starts the helper for this
    // process. False (errno set) when it cannot be started; the calls would
    // then stay in this process, on the window's thread's behalf.
    static bool start();

    // The helper process as last heard of, looked at without waiting: one
    // that ended is reaped here. Calls in this process have no helper.
    struct Helper {
        enum State : std::uint8_t { InProcess, Running, Stopped, Gone };
        State state = InProcess;
        std::string why;  // for Stopped and Gone: what became of it ("was killed by SIGKILL")
    };
    Helper helper();
    // Starts a new helper in place of one that is Gone. Every call under way
    // is dropped unanswered and every directory handle is void: their
    // owners begin again (the window's LookoutKeeper tells them). False
    // (errno set) when no helper can be started now.
    bool restart();
    // Why calls wait though their file systems may answer (no worker thread
    // could be started for them), or "".
    const std::string& trouble() const { return trouble_; }
    // Where the lanes run in this process: try again to start the workers
    // they lack (about once a second while trouble() says so).
    void retry();

    // A directory the calls are made in: `fd` is borrowed (a duplicate goes
    // to the lookout). Dropped with closeDir, with its calls.
    std::uint32_t openDir(int fd);
    void closeDir(std::uint32_t h);

    // Each call returns the id its answers carry; `handler` gets them (on
    // this thread, in pump or wait). A link's handler stays until cancel(),
    // since a standing answer can be followed by another; the others get
    // one answer and are dropped.
    std::uint64_t classify(std::uint32_t h, const std::string& name, Handler handler);
    std::uint64_t pass(std::uint32_t h, Handler handler);
    std::uint64_t switchOver(std::uint32_t h, const std::string& path, StatusColor c, const std::string& arg,
                             Handler handler);
    // The working directory, kept by the lookout as `w` (from newWorkDir):
    // answered Held (descriptors passed over the socket). The first call
    // holds the process's current directory, known as `path`; the later
    // ones follow it (WorkDir::refresh).
    std::uint32_t newWorkDir();
    std::uint64_t refreshWorkDir(std::uint32_t w, const std::string& path, Handler handler);
    void dropWorkDir(std::uint32_t w);
    // After its answer, the standing links of `h` owe no answer but those
    // it lists (Executor::sync).
    std::uint64_t sync(std::uint32_t h, Handler handler);
    void cancel(std::uint64_t id);

    // Hands on the answers that have come, without waiting.
    void pump();
    // Turns readable when answers may have come: for an event loop to call
    // pump() then. It may turn readable with nothing to hand on; -1 once
    // nothing more can come (the helper is gone).
    int answerFd() const;
    // Hands on answers until `done()` or `limit` has passed.
    void wait(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Whether the call `id` waits on a mount that does not answer (known
    // only where the lanes run in this process; false otherwise).
    bool stuck(std::uint64_t id) const;

    struct Transport;
    Lookout();
    ~Lookout();

private:
    void dispatch(const Answer& a);
    static std::uint64_t nextId();
    // A new call's id, its answer to go to `handler`.
    std::uint64_t expect(Handler handler);

    std::unique_ptr<Transport> transport_;
    std::unordered_map<std::uint64_t, Handler> handlers_;
    std::string trouble_;
};

}  // namespace zemlok
