#pragma once

#include "System/Descriptor.h"

#include <QObject>
#include <QSocketNotifier>
#include <array>
#include <csignal>
#include <functional>
#include <memory>

namespace RillvaneShell {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the main thread, so that a session ending, a service manager
// stopping the application or Ctrl-C in a terminal quit through the normal shut-down. The handler only writes one
// byte to a pipe; the event loop reads it. One at a time per process; the previous handlers come back when it goes.
class QuitSignals {
public:
    static constexpr std::array<int, 3> handled{SIGTERM, SIGINT, SIGHUP};

    // Made on the main thread once the application object exists; `quit` runs there when signals have arrived.
    explicit QuitSignals(std::function<void()> quit);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    static void handle(int signal);
    void drain();

    std::function<void()> quit_;
    System::Descriptor readEnd_;
    System::Descriptor writeEnd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::array<struct sigaction, handled.size()> previous_{};
};

} // namespace RillvaneShell
