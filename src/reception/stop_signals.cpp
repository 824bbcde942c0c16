/*
 * Turns SIGTERM, SIGINT and SIGHUP into the Qt signal StopAsked. Block masks them in the calling
 * thread, and threads started after it inherit the mask. The constructor opens a signalfd for them
 * and watches it with a QSocketNotifier. Take then reads each pending record in the event loop. If
 * signalfd fails, descriptor_ stays negative, no notifier exists, and IsListening is false.
 */
#include "reception/stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kestrin {

namespace {

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);  // a closed terminal or a session that ends
    return set;
}

}  // namespace

bool StopSignals::Block() {
    const sigset_t set = StopSet();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

void StopSignals::Unblock() {
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    const sigset_t set = StopSet();
    // SFD_NONBLOCK lets Take's read loop end once the queue is empty instead of blocking the event
    // loop.
    descriptor_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (descriptor_ < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &StopSignals::Take);
}

StopSignals::~StopSignals() {
    notifier_.reset();
    if (descriptor_ >= 0) ::close(descriptor_);
}

void StopSignals::Take() {
    signalfd_siginfo info{};
    // Signals that arrived together are all read here, each emitting its own StopAsked.
    while (::read(descriptor_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        emit StopAsked(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace kestrin
