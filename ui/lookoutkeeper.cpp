// SPDX-License-Identifier: MIT
#include "lookoutkeeper.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

using zemlok::Lookout;

// A helper that keeps ending is replaced after 1, 2, 4 ... 30 seconds; the
// first end of a minute, at once.
std::chrono::seconds backOff(std::size_t endsThisMinute) {
    if (endsThisMinute <= 1) return std::chrono::seconds(0);
    const long shift = static_cast<long>(std::min<std::size_t>(endsThisMinute - 2, 5));
    return std::min(std::chrono::seconds(1L << shift), std::chrono::seconds(30));
}

}  // namespace

LookoutKeeper::LookoutKeeper(QObject* parent) : QObject(parent) {
    helper_ = Lookout::get().helper();
    listen();
}

void LookoutKeeper::listen() {
    delete notifier_;
    notifier_ = nullptr;
    const int fd = Lookout::get().answerFd();
    if (fd < 0) return;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &LookoutKeeper::takeAnswers);
}

void LookoutKeeper::takeAnswers() {
    Lookout& lookout = Lookout::get();
    lookout.pump();
    if (lookout.answerFd() >= 0) return;
    // The helper is gone: its socket stays readable for good.
    notifier_->setEnabled(false);
    check();
}

void LookoutKeeper::check() {
    Lookout& lookout = Lookout::get();
    const Lookout::Helper now = lookout.helper();
    const bool changedState = now.state != helper_.state;
    if (now.state == Lookout::Helper::Gone && helper_.state != Lookout::Helper::Gone) {
        const Clock::time_point t = Clock::now();
        while (!ends_.empty() && t - ends_.front() > std::chrono::minutes(1)) ends_.pop_front();
        ends_.push_back(t);
        replaceAt_ = t + backOff(ends_.size());
        told_ = false;
    }
    helper_ = now;
    if (helper_.state == Lookout::Helper::Gone) replace();
    if (!lookout.trouble().empty()) lookout.retry();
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
    Lookout& lookout = Lookout::get();
    if (!lookout.restart()) {
        if (!std::exchange(toldNoRestart_, true))
            std::fprintf(stderr, "zemlok: cannot start another lookout process: %s\n", std::strerror(errno));
        replaceAt_ = Clock::now() + std::chrono::seconds(1);
        return;
    }
    toldNoRestart_ = false;
    helper_ = lookout.helper();
    listen();
    emit restarted();
    emit changed();
}
