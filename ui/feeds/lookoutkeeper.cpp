// SPDX-License-Identifier: MIT
#include "lookoutkeeper.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

using zemlok::lookout::ServerState;

// A helper that keeps ending is replaced after 1, 2, 4 ... 30 seconds; the
// first end of a minute, at once.
std::chrono::seconds backOff(std::size_t endsThisMinute) {
    if (endsThisMinute <= 1) return std::chrono::seconds(0);
    const long shift = static_cast<long>(std::min<std::size_t>(endsThisMinute - 2, 5));
    return std::min(std::chrono::seconds(1L << shift), std::chrono::seconds(30));
}

}  // namespace

LookoutKeeper::LookoutKeeper(zemlok::lookout::Lookout& lookout, QObject* parent) : QObject(parent), lookout_(lookout) {
    helper_ = lookout_.state();
    listen();
    watchHelper();
}

void LookoutKeeper::watchHelper() {
    if (helper_.kind == ServerState::InProcess) return;
    zemlok::sys::Result<zemlok::sys::Fd> news = zemlok::sys::watchChildren();
    if (!news.ok()) {
        // Looked at by the ticks instead, which then never sleep.
        std::fprintf(stderr, "zemlok: %s; the lookout process is looked at every second\n", news.message().c_str());
        return;
    }
    childNews_ = std::move(*news);
    auto* notifier = new QSocketNotifier(childNews_.get(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        zemlok::sys::readChildNews(childNews_);
        check();
    });
}

void LookoutKeeper::listen() {
    delete notifier_;
    notifier_ = nullptr;
    const int fd = lookout_.answerFd();
    if (fd < 0) return;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &LookoutKeeper::takeAnswers);
}

void LookoutKeeper::takeAnswers() {
    const std::string trouble = lookout_.trouble();
    lookout_.pump();
    // Workers the helper cannot start: the tag says so without a tick.
    if (lookout_.trouble() != trouble) emit changed();
    if (lookout_.answerFd() >= 0) return;
    // The helper is gone: its socket stays readable for good.
    notifier_->setEnabled(false);
    check();
}

void LookoutKeeper::check() {
    const ServerState now = lookout_.state();
    const bool changedState = now.kind != helper_.kind;
    if (now.kind == ServerState::Gone && helper_.kind != ServerState::Gone) {
        const Clock::time_point t = Clock::now();
        while (!ends_.empty() && t - ends_.front() > std::chrono::minutes(1)) ends_.pop_front();
        ends_.push_back(t);
        replaceAt_ = t + backOff(ends_.size());
        told_ = false;
    }
    helper_ = now;
    if (helper_.kind == ServerState::Gone) replace();
    if (!lookout_.trouble().empty()) lookout_.retry();
    if (changedState) emit changed();
}

void LookoutKeeper::replace() {
    // Said once it is reaped, so that the line tells how it ended; a helper
    // not reaped yet is told of at the next look.
    if (!told_ && helper_.why != "ended") {
        std::fprintf(stderr, "zemlok: the lookout process %s; starting another\n", helper_.why.c_str());
        told_ = true;
    }
    if (!told_ || Clock::now() < replaceAt_) return;
    if (!lookout_.restart()) {
        if (!std::exchange(toldNoRestart_, true))
            std::fprintf(stderr, "zemlok: cannot start another lookout process: %s\n", std::strerror(errno));
        replaceAt_ = Clock::now() + std::chrono::seconds(1);
        return;
    }
    toldNoRestart_ = false;
    helper_ = lookout_.state();
    listen();
    emit restarted();
    emit changed();
}
