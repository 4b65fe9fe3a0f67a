// SPDX-License-Identifier: MIT
// The directories a server's clients make calls in, by DirId. A dropped
// directory's descriptor is closed once no running call holds it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "lanes.h"
#include "protocol.h"

namespace zemlok::lookout {

struct HeldDir {
    explicit HeldDir(sys::Fd held)
        : fd(std::move(held)), mount(Lanes::mountOf(fd)), path(sys::pathOf(fd).valueOr("")) {}
    const sys::Fd fd;
    const Lanes::Key mount;  // the lane of calls in it
    const std::string path;  // as the kernel gave it when it came
};

class Dirs {
public:
    void put(DirId id, sys::Fd fd) {
        auto dir = std::make_shared<const HeldDir>(std::move(fd));
        std::lock_guard lock(m_);
        dirs_[id] = std::move(dir);
    }
    void drop(DirId id) {
        std::lock_guard lock(m_);
        dirs_.erase(id);
    }
    // Null once dropped (or never given: its descriptor could not be passed).
    std::shared_ptr<const HeldDir> find(DirId id) const {
        std::lock_guard lock(m_);
        const auto it = dirs_.find(id);
        return it == dirs_.end() ? nullptr : it->second;
    }

private:
    mutable std::mutex m_;
    std::unordered_map<DirId, std::shared_ptr<const HeldDir>> dirs_;
};

}  // namespace zemlok::lookout
