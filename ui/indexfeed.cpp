// SPDX-License-Identifier: MIT
#include "indexfeed.h"

#include <QSocketNotifier>
#include <QTimer>

namespace {

constexpr int kSettleMs = 50;

}  // namespace

IndexFeed::IndexFeed(QObject* parent) : QObject(parent), settle_(new QTimer(this)) {
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleMs);
    connect(settle_, &QTimer::timeout, this, &IndexFeed::changed);
    reset(-1);
}

IndexFeed::~IndexFeed() {
    // The notifier must let go of the descriptor before the index closes it.
    delete notifier_;
}

void IndexFeed::reset(int dirFd) {
    delete notifier_;
    notifier_ = nullptr;
    index_ = std::make_unique<zemlok::DirIndex>(dirFd);
    if (index_->watching()) {
        notifier_ = new QSocketNotifier(index_->notifyFd(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &IndexFeed::drain);
    }
}

const zemlok::DirIndex& IndexFeed::update() {
    index_->update();
    followWatch();
    return *index_;
}

void IndexFeed::drain() {
    if (index_->drain() && !settle_->isActive()) settle_->start();
    followWatch();
}

void IndexFeed::followWatch() {
    // The index gave up its watch (and closed the descriptor): from now on
    // every update reads the directory, and there is nothing to wait on.
    if (notifier_ && !index_->watching()) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
}
