// SPDX-License-Identifier: MIT
#include "lanes.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace zemlok::lookout {

namespace {

using Clock = std::chrono::steady_clock;

// A job running this long is taken for one its mount will not answer soon.
constexpr auto kStuckAfter = std::chrono::milliseconds(300);

}  // namespace

// Each worker holds a shared_ptr to this, so the mutex and the queues last until the last worker
// returns, even with Lanes gone.
struct Lanes::Impl : std::enable_shared_from_this<Impl> {
    struct Job {
        CallId id;
        DirId dir;
        std::function<void()> run;
    };
    struct Lane {
        std::deque<Job> jobs;
        bool running = false;
        // When the current job began, or the worker if it has taken none yet; it means nothing
        // while `running` is false.
        Clock::time_point since;
    };

    explicit Impl(std::function<void(const std::string&)> t) : tell(std::move(t)) {}

    const std::function<void(const std::string&)> tell;
    mutable std::mutex m;
    std::unordered_map<Key, Lane> lanes;
    bool starved = false;  // a lane has jobs and no worker
    std::string told;      // the trouble last told

    // With m held.
    void startWorker(Key key, Lane& l) {
        try {
            // The new thread waits in run() for m, which the caller holds, so it cannot see the
            // lane before `running` is set. If the start throws, `running` stays false and the
            // jobs stay queued.
            std::thread([self = shared_from_this(), key] { self->run(key); }).detach();
            l.running = true;
            l.since = Clock::now();
        } catch (const std::system_error& e) {
            // No thread to be had now (the account at its process limit):
            // the jobs wait, retry() tries again, and the owner hears why.
            starved = true;
            say(std::string("cannot start a thread: ") + e.code().message());
        }
    }

    void say(const std::string& complaint) {
        if (complaint == told) return;
        told = complaint;
        tell(complaint);
    }

    void run(Key key) {
        std::unique_lock lock(m);
        for (;;) {
            Lane& l = lanes[key];
            if (l.jobs.empty()) {
                // The check and the erase happen under one hold of m: a submit() either queues
                // before the check and is served here, or finds no lane and starts a new worker.
                lanes.erase(key);
                return;
            }
            // Taken off the queue before it runs, so a purge reaches only waiting jobs. Its
            // captures are destroyed at the end of the round with m held again, so their
            // destructors must not call into the lanes.
            const std::function<void()> job = std::move(l.jobs.front().run);
            l.jobs.pop_front();
            l.since = Clock::now();
            // Jobs may submit further jobs, which would deadlock if m were still held.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    template <class Dead>
    void purge(Dead dead) {
        std::lock_guard lock(m);
        // An emptied lane stays in the map; its worker, if it has one, erases it.
        for (auto& [key, l] : lanes) std::erase_if(l.jobs, dead);
    }
};

Lanes::Lanes(std::function<void(const std::string&)> tell) : impl_(std::make_shared<Impl>(std::move(tell))) {}

Lanes::~Lanes() = default;

void Lanes::submit(Key lane, CallId id, DirId dir, std::function<void()> job) {
    std::lock_guard lock(impl_->m);
    Impl::Lane& l = impl_->lanes[lane];
    l.jobs.push_back({id, dir, std::move(job)});
    if (!l.running) impl_->startWorker(lane, l);
}

void Lanes::purgeCall(CallId id) {
    impl_->purge([id](const Impl::Job& j) { return j.id == id; });
}

void Lanes::purgeDir(DirId dir) {
    impl_->purge([dir](const Impl::Job& j) { return j.dir == dir; });
}

bool Lanes::stuck(Key lane) const {
    std::lock_guard lock(impl_->m);
    const auto l = impl_->lanes.find(lane);
    return l != impl_->lanes.end() && l->second.running && Clock::now() - l->second.since > kStuckAfter;
}

bool Lanes::starved() const {
    std::lock_guard lock(impl_->m);
    return impl_->starved;
}

void Lanes::retry() {
    Impl& s = *impl_;
    std::lock_guard lock(s.m);
    if (!s.starved) return;
    // Cleared first because startWorker() sets it again on failure; still false after the loop, it
    // means that every waiting lane got its worker.
    s.starved = false;
    for (auto& [key, l] : s.lanes)
        if (!l.running && !l.jobs.empty()) s.startWorker(key, l);
    // say() drops repeats, so this reaches the owner only if a complaint was told before.
    if (!s.starved) s.say({});
}

Lanes::Key Lanes::mountOf(sys::FdRef fd) { return sys::mountIdOf(fd).valueOr(kUnknownMount); }

}  // namespace zemlok::lookout
