// SPDX-License-Identifier: MIT
// The directory index on the event loop: its inotify descriptor on a socket
// notifier, and changes of candidate entries announced once, about 50 ms
// after the first of them (changes within that time coalesce), so that a
// new marker shows without waiting for the next one-second poll.
#pragma once

#include <QObject>
#include <memory>

#include "dirindex.h"

class QSocketNotifier;
class QTimer;

class IndexFeed : public QObject {
    Q_OBJECT

public:
    explicit IndexFeed(QObject* parent = nullptr);
    ~IndexFeed() override;

    // Starts over on the held directory `dirFd` (borrowed; -1 for a lost
    // directory, which holds nothing), reading it whole.
    void reset(int dirFd);

    // Brings the index up to date for a poll or a watcher tick, and returns it.
    const zemlok::DirIndex& update();

    const zemlok::DirIndex& index() const { return *index_; }

signals:
    // A candidate entry changed (or the directory must be read again) since
    // the last announcement.
    void changed();

private:
    void drain();
    void followWatch();

    std::unique_ptr<zemlok::DirIndex> index_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* settle_ = nullptr;
};
