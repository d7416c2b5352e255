// A termination request from outside: SIGTERM and SIGINT become a call
// from the event loop. The signal handler only writes one byte into a pipe;
// the read end is watched by a QSocketNotifier, so the request runs as an
// ordinary event. When it arrives while a library call dispatches events, the
// quit it asks for ends the main loop once that call has returned.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

class TTerminationWatch : public QObject {
public:
    // Installs the handlers for SIGTERM and SIGINT. One watch at a time.
    explicit TTerminationWatch(std::function<void(int Signal)> onRequest, QObject* parent = nullptr);
    // Restores the handlers that were in place before.
    ~TTerminationWatch() override;

    bool Installed() const { return installed_; }

private:
    void Drain();

    std::function<void(int)> onRequest_;
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
};
