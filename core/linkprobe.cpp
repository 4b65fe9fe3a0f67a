// SPDX-License-Identifier: MIT
#include "linkprobe.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace zemlok {

namespace {

// Each stalled link holds one worker; past this many, further requests wait
// in the queue, and the caller keeps the last answers meanwhile.
constexpr int kMaxWorkers = 8;

}  // namespace

struct LinkProbe::State {
    struct Slot {
        std::optional<sys::Kind> answer;
        bool outstanding = false;
        bool dropped = false;  // forgotten while outstanding: erase on answer
    };

    explicit State(int fd) : fd(fd) {}
    ~State() { sys::closeFd(fd); }

    const int fd;
    std::mutex m;
    std::condition_variable work;      // queue filled, or closed
    std::condition_variable answered;  // a slot got its answer
    std::deque<std::string> queue;
    std::unordered_map<std::string, Slot> slots;
    int workers = 0;
    int idle = 0;
    bool closed = false;

    // Holds a reference of its own: the state lives until the last worker,
    // stuck in a stat or not, has returned.
    static void run(std::shared_ptr<State> s) {
        std::unique_lock lock(s->m);
        for (;;) {
            ++s->idle;
            s->work.wait(lock, [&] { return s->closed || !s->queue.empty(); });
            --s->idle;
            if (s->closed) break;
            const std::string name = std::move(s->queue.front());
            s->queue.pop_front();
            lock.unlock();
            const sys::Kind k = sys::targetKindOf(s->fd, name);
            lock.lock();
            const auto it = s->slots.find(name);
            if (it != s->slots.end()) {
                if (it->second.dropped) {
                    s->slots.erase(it);
                } else {
                    it->second.answer = k;
                    it->second.outstanding = false;
                }
            }
            s->answered.notify_all();
        }
        --s->workers;
    }
};

LinkProbe::LinkProbe(int dirFd) : state_(std::make_shared<State>(sys::duplicate(dirFd))) {}

LinkProbe::~LinkProbe() {
    std::lock_guard lock(state_->m);
    state_->closed = true;
    state_->queue.clear();
    state_->work.notify_all();
}

bool LinkProbe::request(const std::string& name) {
    State& s = *state_;
    std::lock_guard lock(s.m);
    State::Slot& slot = s.slots[name];
    if (slot.outstanding) {
        slot.dropped = false;
        return false;
    }
    slot.outstanding = true;
    s.queue.push_back(name);
    if (s.idle == 0 && s.workers < kMaxWorkers) {
        try {
            std::thread(State::run, state_).detach();
            ++s.workers;
        } catch (const std::system_error&) {
            // No thread to be had: a running worker takes it up later.
        }
    }
    s.work.notify_one();
    return true;
}

void LinkProbe::settle(const std::vector<std::string>& names, std::chrono::milliseconds limit) {
    if (names.empty()) return;
    State& s = *state_;
    std::unique_lock lock(s.m);
    s.answered.wait_for(lock, limit, [&] {
        return std::none_of(names.begin(), names.end(), [&](const std::string& n) {
            const auto it = s.slots.find(n);
            return it != s.slots.end() && it->second.outstanding;
        });
    });
}

std::optional<sys::Kind> LinkProbe::last(const std::string& name) const {
    State& s = *state_;
    std::lock_guard lock(s.m);
    const auto it = s.slots.find(name);
    return it == s.slots.end() ? std::nullopt : it->second.answer;
}

void LinkProbe::forget(const std::string& name) {
    State& s = *state_;
    std::lock_guard lock(s.m);
    const auto it = s.slots.find(name);
    if (it == s.slots.end()) return;
    if (it->second.outstanding)
        it->second.dropped = true;
    else
        s.slots.erase(it);
}

void LinkProbe::keepOnly(const std::vector<std::string>& keep) {
    const std::unordered_set<std::string> kept(keep.begin(), keep.end());
    State& s = *state_;
    std::lock_guard lock(s.m);
    for (auto it = s.slots.begin(); it != s.slots.end();) {
        if (kept.count(it->first)) {
            ++it;
        } else if (it->second.outstanding) {
            it->second.dropped = true;
            ++it;
        } else {
            it = s.slots.erase(it);
        }
    }
}

}  // namespace zemlok
