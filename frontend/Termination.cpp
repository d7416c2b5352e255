/*
 * Turns SIGTERM and SIGINT into a callback on the event loop: the handler writes the signal number
 * to a pipe, and the notifier on its read end calls Drain. The pipe is global because a signal
 * handler receives no object.
 */
#include "Termination.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int gPipe[2] = {-1, -1};
struct sigaction gOldTerm {};
struct sigaction gOldInt {};

void OnSignal(int signo) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(signo);
    if (gPipe[1] >= 0) {
        [[maybe_unused]] ssize_t n = ::write(gPipe[1], &b, 1);  // a full pipe already holds a request
    }
    // The interrupted code must find its own errno unchanged.
    errno = saved;
}

}  // namespace

TTerminationWatch::TTerminationWatch(std::function<void(int)> onRequest, QObject* parent)
    : QObject(parent), onRequest_(std::move(onRequest)) {
    // An open pipe means another watch is active; this one then stays uninstalled.
    if (gPipe[0] >= 0 || ::pipe2(gPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        return;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, &gOldTerm);
    ::sigaction(SIGINT, &sa, &gOldInt);
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
    installed_ = true;
}

TTerminationWatch::~TTerminationWatch() {
    if (!installed_) {
        return;
    }
    ::sigaction(SIGTERM, &gOldTerm, nullptr);
    ::sigaction(SIGINT, &gOldInt, nullptr);
    // Removed before its descriptor is closed.
    delete notifier_;
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void TTerminationWatch::Drain() {
    unsigned char buf[64];
    int last = 0;
    ssize_t n;
    // Empties the pipe, so SIGINT followed by SIGTERM gives one call, with SIGTERM. The
    // non-blocking read ends the loop.
    while ((n = ::read(gPipe[0], buf, sizeof buf)) > 0) {
        last = buf[n - 1];
    }
    if (last != 0 && onRequest_) {
        onRequest_(last);
    }
}
