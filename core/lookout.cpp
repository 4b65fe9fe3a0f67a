// SPDX-License-Identifier: MIT
#include "lookout.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace zemlok {

namespace {

enum Op : std::uint8_t { OpenDir = 1, CloseDir, Classify, Cancel, Pass, Switch, Sync, RefreshWorkDir, DropWorkDir };

// Frames on the socket: a 32-bit length, then the fields in host order (both
// ends are the same program on the same machine).
class Writer {
public:
    Writer& u8(std::uint8_t v) { return raw(&v, 1); }
    Writer& u32(std::uint32_t v) { return raw(&v, 4); }
    Writer& u64(std::uint64_t v) { return raw(&v, 8); }
    Writer& str(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        body_.append(s);
        return *this;
    }
    // The frame, appended to `out`.
    void frameInto(std::string& out) const {
        const auto n = static_cast<std::uint32_t>(body_.size());
        out.append(reinterpret_cast<const char*>(&n), 4);
        out.append(body_);
    }

private:
    Writer& raw(const void* p, std::size_t n) {
        body_.append(static_cast<const char*>(p), n);
        return *this;
    }
    std::string body_;
};

class Reader {
public:
    explicit Reader(std::string_view body) : rest_(body) {}
    std::uint8_t u8() { return get<std::uint8_t>(); }
    std::uint32_t u32() { return get<std::uint32_t>(); }
    std::uint64_t u64() { return get<std::uint64_t>(); }
    std::string str() {
        const std::uint32_t n = u32();
        if (n > rest_.size()) {
            rest_ = {};
            return {};
        }
        std::string s(rest_.substr(0, n));
        rest_.remove_prefix(n);
        return s;
    }

private:
    template <class T>
    T get() {
        T v{};
        if (rest_.size() < sizeof v) {
            rest_ = {};
            return v;
        }
        std::memcpy(&v, rest_.data(), sizeof v);
        rest_.remove_prefix(sizeof v);
        return v;
    }
    std::string_view rest_;
};

// Takes the complete frames off the front of `buf`.
template <class F>
void forEachFrame(std::string& buf, F&& visit) {
    std::size_t at = 0;
    while (buf.size() - at >= 4) {
        std::uint32_t n;
        std::memcpy(&n, buf.data() + at, 4);
        if (buf.size() - at - 4 < n) break;
        visit(std::string_view(buf.data() + at + 4, n));
        at += 4 + n;
    }
    buf.erase(0, at);
}

void encodeAnswer(const Answer& a, std::string& out) {
    Writer w;
    w.u8(a.op).u64(a.id);
    switch (a.op) {
        case Answer::Link: w.u8(static_cast<std::uint8_t>(a.kind)).u8(a.standing); break;
        case Answer::Pass:
            w.u32(static_cast<std::uint32_t>(a.error)).u32(static_cast<std::uint32_t>(a.entries.size()));
            for (const auto& [name, type] : a.entries) w.str(name).u8(static_cast<std::uint8_t>(type));
            break;
        case Answer::Switched: w.u8(a.handedOver).u8(a.touchedDirectory).str(a.complaint); break;
        case Answer::Trouble: w.str(a.complaint); break;
        case Answer::Synced:
            w.u32(static_cast<std::uint32_t>(a.calls.size()));
            for (const std::uint64_t c : a.calls) w.u64(c);
            break;
        case Answer::Held:
            // The descriptors themselves go along with the frame's bytes.
            w.u8(a.changed).u8(a.lost).u64(static_cast<std::uint64_t>(a.lostSince));
            w.u8(a.dir != nullptr).u8(a.notify != nullptr).str(a.complaint);
            break;
    }
    w.frameInto(out);
}

// The descriptors an answer carries, in the order they are passed.
std::vector<int> descriptorsOf(const Answer& a) {
    std::vector<int> fds;
    for (const auto& fd : {a.dir, a.notify})
        if (fd) fds.push_back(fd->get());
    return fds;
}

// `fds` come in the order they were passed; those of `body` are the first.
Answer decodeAnswer(std::string_view body, std::deque<sys::Fd>& fds) {
    Reader r(body);
    Answer a;
    a.op = static_cast<Answer::Op>(r.u8());
    a.id = r.u64();
    switch (a.op) {
        case Answer::Link:
            a.kind = static_cast<sys::Kind>(r.u8());
            a.standing = r.u8() != 0;
            break;
        case Answer::Pass: {
            a.error = static_cast<int>(r.u32());
            const std::uint32_t n = r.u32();
            for (std::uint32_t i = 0; i < n; ++i) {
                std::string name = r.str();
                a.entries.emplace_back(std::move(name), static_cast<sys::Kind>(r.u8()));
            }
            break;
        }
        case Answer::Trouble: a.complaint = r.str(); break;
        case Answer::Switched:
            a.handedOver = r.u8() != 0;
            a.touchedDirectory = r.u8() != 0;
            a.complaint = r.str();
            break;
        case Answer::Synced: {
            const std::uint32_t n = r.u32();
            for (std::uint32_t i = 0; i < n; ++i) a.calls.push_back(r.u64());
            break;
        }
        case Answer::Held: {
            a.changed = r.u8() != 0;
            a.lost = r.u8();
            a.lostSince = static_cast<std::int64_t>(r.u64());
            const bool dir = r.u8() != 0;
            const bool notify = r.u8() != 0;
            a.complaint = r.str();
            const auto next = [&fds]() -> std::shared_ptr<sys::Fd> {
                if (fds.empty()) return nullptr;
                auto fd = std::make_shared<sys::Fd>(std::move(fds.front()));
                fds.pop_front();
                return fd;
            };
            if (dir) a.dir = next();
            if (notify) a.notify = next();
            break;
        }
    }
    return a;
}

// Sends `frame`, each of `fds` along with a byte of its own in order: a
// receive takes the descriptors of one send at most, so they arrive in that
// order, each before the frame is complete.
bool sendFrame(int sock, std::string_view frame, const std::vector<int>& fds) {
    for (std::size_t i = 0; i < fds.size(); ++i)
        if (!sys::sendAll(sock, frame.substr(i, 1), fds[i]).ok()) return false;
    return sys::sendAll(sock, frame.substr(fds.size())).ok();
}

}  // namespace

// Where the calls go: to lanes in this process, or over the socket.
struct Lookout::Transport {
    virtual ~Transport() = default;
    virtual void openDir(std::uint32_t h, int fd) = 0;  // fd borrowed
    virtual void send(Op op, std::uint64_t id, std::uint32_t h, const std::string& text = {}, StatusColor c = 0,
                      const std::string& arg = {}) = 0;
    // Answers come; waits up to `ms` for the first when there is none.
    virtual std::deque<Answer> take(int ms) = 0;
    virtual bool stuck(std::uint64_t) const { return false; }
    virtual int answerFd() const = 0;
    virtual Lookout::Helper helper() { return {}; }
    virtual void retry() {}
};

namespace {

// The lanes of this process, shared by the lookouts of all its threads; each
// answer goes to the lookout that asked.
class SharedLanes {
public:
    struct Inbox {
        std::deque<Answer> answers;
        std::condition_variable came;
        // Gets a byte when answers come to a reader that has taken all
        // before: one at most until the reader takes again.
        int wakeFd = -1;
        bool woken = false;
    };

    static SharedLanes& get() {
        // Never destroyed: its workers may outlive main.
        static SharedLanes* const one = new SharedLanes();
        return *one;
    }

    Executor& lanes() { return lanes_; }
    std::mutex& mutex() { return m_; }
    void route(std::uint64_t id, Inbox* to) {
        std::lock_guard lock(m_);
        routes_[id] = to;
    }
    void unroute(std::uint64_t id) {
        std::lock_guard lock(m_);
        routes_.erase(id);
    }

private:
    SharedLanes()
        : lanes_([this](Answer a) {
              std::lock_guard lock(m_);
              const auto it = routes_.find(a.id);
              if (it == routes_.end()) return;
              Inbox* to = it->second;
              if (a.op != Answer::Link) routes_.erase(it);
              to->answers.push_back(std::move(a));
              to->came.notify_one();
              if (!std::exchange(to->woken, true)) (void)sys::sendSome(to->wakeFd, "!", -1);
          }) {}

    std::mutex m_;
    std::unordered_map<std::uint64_t, Inbox*> routes_;
    Executor lanes_;
};

class InProcess : public Lookout::Transport {
public:
    InProcess() {
        if (auto pair = sys::socketPair(); pair.ok()) std::tie(wakeRead_, wakeWrite_) = std::move(*pair);
        inbox_.wakeFd = wakeWrite_.get();
    }
    ~InProcess() override {
        for (const std::uint64_t id : asked_) {
            shared_.unroute(id);
            shared_.lanes().cancel(id);
        }
    }
    void openDir(std::uint32_t h, int fd) override { shared_.lanes().openDir(h, sys::duplicate(fd).valueOr({})); }
    void send(Op op, std::uint64_t id, std::uint32_t h, const std::string& text, StatusColor c,
              const std::string& arg) override {
        if (op == Classify || op == Pass || op == Switch || op == Sync || op == RefreshWorkDir) {
            shared_.route(id, &inbox_);
            asked_.insert(id);
        }
        switch (op) {
            case CloseDir: shared_.lanes().closeDir(h); break;
            case Classify: shared_.lanes().classify(id, h, text); break;
            case Cancel:
                shared_.unroute(id);
                asked_.erase(id);
                shared_.lanes().cancel(id);
                break;
            case Pass: shared_.lanes().pass(id, h); break;
            case Switch: shared_.lanes().switchOver(id, h, text, c, arg); break;
            case Sync: shared_.lanes().sync(id, h); break;
            case RefreshWorkDir: shared_.lanes().refreshWorkDir(id, h, text); break;
            case DropWorkDir: shared_.lanes().dropWorkDir(h); break;
            case OpenDir: break;
        }
    }
    std::deque<Answer> take(int ms) override {
        std::unique_lock lock(shared_.mutex());
        if (std::exchange(inbox_.woken, false)) {
            std::string byte;
            std::vector<sys::Fd> none;
            (void)sys::receiveSome(wakeRead_, byte, none, false);
        }
        if (ms > 0)
            inbox_.came.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !inbox_.answers.empty(); });
        std::deque<Answer> got = std::exchange(inbox_.answers, {});
        for (const Answer& a : got)
            if (a.op != Answer::Link) asked_.erase(a.id);
        return got;
    }
    bool stuck(std::uint64_t id) const override { return shared_.lanes().stuck(id); }
    int answerFd() const override { return wakeRead_.get(); }
    void retry() override { shared_.lanes().retry(); }

private:
    SharedLanes& shared_ = SharedLanes::get();
    SharedLanes::Inbox inbox_;
    sys::Fd wakeRead_, wakeWrite_;             // a byte when answers come to an inbox taken empty
    std::unordered_set<std::uint64_t> asked_;  // routed to this inbox
};

// The window's side of the helper's socket. It never waits to write: what
// the socket does not take now waits here and goes out as the helper reads,
// while the answers are read; so the two sides can never wait on each other.
class OverSocket : public Lookout::Transport {
public:
    OverSocket(sys::Fd sock, int pid) : sock_(std::move(sock)), pid_(pid) {}
    int answerFd() const override { return alive_ ? sock_.get() : -1; }
    Lookout::Helper helper() override {
        while (pid_ > 0) {
            const sys::Result<sys::ChildEvent> e = sys::childEvent(pid_);
            if (e.ok() && e->kind == sys::ChildEvent::Nothing) break;
            if (e.ok() && e->kind == sys::ChildEvent::Stopped) {
                stopped_ = "was stopped by " + sys::signalName(e->code);
                continue;
            }
            if (e.ok() && e->kind == sys::ChildEvent::Continued) {
                stopped_.clear();
                continue;
            }
            // Ended, and reaped now; failed: no child of ours any more.
            if (e.ok() && e->kind == sys::ChildEvent::Exited) end_ = "exited with status " + std::to_string(e->code);
            if (e.ok() && e->kind == sys::ChildEvent::Killed) end_ = "was killed by " + sys::signalName(e->code);
            pid_ = 0;
            alive_ = false;
        }
        if (!alive_) return {Lookout::Helper::Gone, end_.empty() ? "ended" : end_};
        if (!stopped_.empty()) return {Lookout::Helper::Stopped, stopped_};
        return {Lookout::Helper::Running, {}};
    }
    void openDir(std::uint32_t h, int fd) override {
        // Without a descriptor the helper never hears of `h`, and answers
        // every call in it as for a lost directory.
        sys::Fd dup = sys::duplicate(fd).valueOr({});
        if (!dup.ok()) return;
        Chunk c;
        Writer().u8(OpenDir).u32(h).frameInto(c.bytes);
        c.fd = std::move(dup);
        out_.push_back(std::move(c));
        flush();
    }
    void send(Op op, std::uint64_t id, std::uint32_t h, const std::string& text, StatusColor c,
              const std::string& arg) override {
        Writer w;
        w.u8(op).u64(id).u32(h);
        if (op == Classify || op == RefreshWorkDir) w.str(text);
        if (op == Switch) w.str(text).u32(c).str(arg);
        if (out_.empty() || out_.back().fd.ok()) out_.emplace_back();
        w.frameInto(out_.back().bytes);
        flush();
    }
    std::deque<Answer> take(int ms) override {
        flush();
        std::deque<Answer> got;
        std::vector<sys::Fd> fds;  // those of held directories, in the order their answers need them
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (bool first = true; alive_; first = false) {
            if (first && ms > 0) {
                // Requests still going out count as waiting for their answers.
                for (;;) {
                    const auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
                    if (left.count() <= 0
                        || !sys::waitIo(sock_, !out_.empty(), static_cast<int>(left.count())).valueOr(false))
                        break;
                    flush();
                    if (sys::waitIo(sock_, false, 0).valueOr(false)) break;  // readable
                }
            }
            const sys::Result<std::size_t> n = sys::receiveSome(sock_, buf_, fds, false);
            if (!n.ok()) alive_ = false;
            if (!n.ok() || *n == 0) break;
        }
        fds_.insert(fds_.end(), std::make_move_iterator(fds.begin()), std::make_move_iterator(fds.end()));
        forEachFrame(buf_, [&](std::string_view body) { got.push_back(decodeAnswer(body, fds_)); });
        return got;
    }

private:
    struct Chunk {
        std::string bytes;
        sys::Fd fd;  // goes with the first byte
    };

    void flush() {
        while (alive_ && !out_.empty()) {
            Chunk& c = out_.front();
            const sys::Result<std::size_t> n = sys::sendSome(sock_, c.bytes, c.fd);
            // A helper that is gone answers nothing: every link keeps its
            // last answer, as for a mount that stopped answering.
            if (!n.ok()) alive_ = false;
            if (!n.ok() || *n == 0) return;
            c.fd.reset();
            c.bytes.erase(0, *n);
            if (c.bytes.empty()) out_.pop_front();
        }
    }

    const sys::Fd sock_;
    int pid_;              // the helper; 0 once reaped
    std::string stopped_;  // how it was stopped, while it is
    std::string end_;      // how it ended, once reaped
    bool alive_ = true;
    std::string buf_;
    std::deque<sys::Fd> fds_;  // passed along with answers not complete yet
    std::deque<Chunk> out_;
};

std::unique_ptr<Lookout::Transport>& started() {
    static std::unique_ptr<Lookout::Transport> t;
    return t;
}

// The helper: calls from the socket to the lanes, answers back; ends with
// the socket.
[[noreturn]] void serve(int sock) {
    std::mutex writing;
    Executor lanes(
        [&](Answer a) {
            std::string out;
            encodeAnswer(a, out);
            std::lock_guard lock(writing);
            // The instance is gone: nothing is left to answer for.
            if (!sendFrame(sock, out, descriptorsOf(a))) std::_Exit(0);
        },
        true);
    std::string buf;
    std::deque<sys::Fd> fds;
    for (;;) {
        // A lane without a worker is tried again about once a second.
        while (lanes.starved() && !sys::waitIo(sock, false, 1000).valueOr(false)) lanes.retry();
        std::vector<sys::Fd> came;
        if (!sys::receiveSome(sock, buf, came, true).ok()) std::_Exit(0);
        fds.insert(fds.end(), std::make_move_iterator(came.begin()), std::make_move_iterator(came.end()));
        forEachFrame(buf, [&](std::string_view body) {
            Reader r(body);
            const auto op = static_cast<Op>(r.u8());
            if (op == OpenDir) {
                const std::uint32_t h = r.u32();
                if (fds.empty()) return;
                lanes.openDir(h, std::move(fds.front()));
                fds.pop_front();
                return;
            }
            const std::uint64_t id = r.u64();
            const std::uint32_t h = r.u32();
            switch (op) {
                case CloseDir: lanes.closeDir(h); break;
                case Classify: lanes.classify(id, h, r.str()); break;
                case Cancel: lanes.cancel(id); break;
                case Pass: lanes.pass(id, h); break;
                case Sync: lanes.sync(id, h); break;
                case RefreshWorkDir: lanes.refreshWorkDir(id, h, r.str()); break;
                case DropWorkDir: lanes.dropWorkDir(h); break;
                case Switch: {
                    const std::string path = r.str();
                    const StatusColor c = r.u32();
                    lanes.switchOver(id, h, path, c, r.str());
                    break;
                }
                case OpenDir: break;
            }
        });
    }
}

}  // namespace

namespace {

// A helper joined to a new socket; null (errno set) when none can be had.
std::unique_ptr<Lookout::Transport> forkHelper() {
    sys::Result<std::pair<sys::Fd, sys::Fd>> pair = sys::socketPair();
    if (!pair.ok()) {
        errno = pair.error();
        return nullptr;
    }
    auto& [ours, helpers] = *pair;
    const sys::Result<int> pid = sys::forkHelper(helpers);
    if (pid.ok() && *pid == 0) {
        serve(3);  // never returns
    }
    helpers.reset();
    if (!pid.ok()) {
        errno = pid.error();
        return nullptr;
    }
    return std::make_unique<OverSocket>(std::move(ours), *pid);
}

}  // namespace

bool Lookout::start() {
    started() = forkHelper();
    return started() != nullptr;
}

Lookout::Helper Lookout::helper() { return transport_->helper(); }

bool Lookout::restart() {
    // The window's process has threads by now. The child takes nothing of
    // theirs: it makes no call into the toolkit, its lanes and their locks
    // are made anew, and the C library keeps malloc and stdio usable in a
    // child of a threaded process.
    std::unique_ptr<Transport> fresh = forkHelper();
    if (!fresh) return false;
    transport_ = std::move(fresh);
    handlers_.clear();
    trouble_.clear();
    return true;
}

void Lookout::retry() { transport_->retry(); }

std::uint64_t Lookout::nextId() {
    static std::atomic<std::uint64_t> next{1};
    return next++;
}

std::uint64_t Lookout::expect(Handler handler) {
    const std::uint64_t id = nextId();
    handlers_[id] = std::move(handler);
    return id;
}

Lookout::Lookout() {
    static std::mutex taking;
    std::lock_guard lock(taking);
    transport_ = started() ? std::move(started()) : std::unique_ptr<Transport>(std::make_unique<InProcess>());
}

Lookout::~Lookout() = default;

Lookout& Lookout::get() {
    // One per thread: answers are handed on on the thread that asked. Only
    // the first (main's) takes the helper; lane threads that ask in turn
    // (the hand-over reads the directory) share this process's lanes.
    thread_local Lookout one;
    return one;
}

std::uint32_t Lookout::openDir(int fd) {
    static std::atomic<std::uint32_t> next{1};
    const std::uint32_t h = next++;
    transport_->openDir(h, fd);
    return h;
}

void Lookout::closeDir(std::uint32_t h) { transport_->send(CloseDir, 0, h); }

std::uint64_t Lookout::classify(std::uint32_t h, const std::string& name, Handler handler) {
    const std::uint64_t id = expect(std::move(handler));
    transport_->send(Classify, id, h, name);
    return id;
}

std::uint64_t Lookout::pass(std::uint32_t h, Handler handler) {
    const std::uint64_t id = expect(std::move(handler));
    transport_->send(Pass, id, h);
    return id;
}

std::uint64_t Lookout::switchOver(std::uint32_t h, const std::string& path, StatusColor c, const std::string& arg,
                                  Handler handler) {
    const std::uint64_t id = expect(std::move(handler));
    transport_->send(Switch, id, h, path, c, arg);
    return id;
}

std::uint64_t Lookout::sync(std::uint32_t h, Handler handler) {
    const std::uint64_t id = expect(std::move(handler));
    transport_->send(Sync, id, h);
    return id;
}

std::uint32_t Lookout::newWorkDir() {
    static std::atomic<std::uint32_t> next{1};
    return next++;
}

std::uint64_t Lookout::refreshWorkDir(std::uint32_t w, const std::string& path, Handler handler) {
    const std::uint64_t id = expect(std::move(handler));
    transport_->send(RefreshWorkDir, id, w, path);
    return id;
}

void Lookout::dropWorkDir(std::uint32_t w) { transport_->send(DropWorkDir, 0, w); }

void Lookout::cancel(std::uint64_t id) {
    if (handlers_.erase(id)) transport_->send(Cancel, id, 0);
}

void Lookout::dispatch(const Answer& a) {
    if (a.op == Answer::Trouble) {
        trouble_ = a.complaint;
        return;
    }
    const auto it = handlers_.find(a.id);
    if (it == handlers_.end()) return;  // cancelled meanwhile
    if (a.op == Answer::Link) {
        const Handler h = it->second;  // the handler may ask or cancel
        h(a);
        return;
    }
    const Handler h = std::move(it->second);
    handlers_.erase(it);
    h(a);
}

void Lookout::pump() {
    for (const Answer& a : transport_->take(0)) dispatch(a);
}

void Lookout::wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    pump();
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        // Short slices, so that `done` is asked again as a call gets stuck.
        for (const Answer& a : transport_->take(static_cast<int>(std::min<long>(left.count(), 50)))) dispatch(a);
    }
}

bool Lookout::stuck(std::uint64_t id) const { return transport_->stuck(id); }

int Lookout::answerFd() const { return transport_->answerFd(); }

}  // namespace zemlok
