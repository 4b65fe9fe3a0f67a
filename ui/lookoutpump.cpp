// SPDX-License-Identifier: MIT
#include "lookoutpump.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "lookout.h"

void pumpLookoutOnEventLoop() {
    // The lookout is one per thread and this is the window's; a second
    // notifier on the same descriptor would only hand on the same answers.
    static QSocketNotifier* notifier = nullptr;
    const int fd = zemlok::Lookout::get().answerFd();
    if (notifier || fd < 0) return;
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        zemlok::Lookout& lookout = zemlok::Lookout::get();
        lookout.pump();
        // A helper that is gone leaves its socket readable for good.
        if (lookout.answerFd() < 0) notifier->setEnabled(false);
    });
    QObject::connect(notifier, &QObject::destroyed, [] { notifier = nullptr; });
}
