/*
 * Carries a signal out of its handler and into the Qt event loop through a pipe. The static
 * handler can't reach an object, so it finds the write end in a process-wide atomic; the notifier
 * watches the read end and calls drain, which runs the quit callback. The constructor sets up
 * pipe, atomic and notifier before it installs the handlers, and the destructor puts the old
 * handlers back before it withdraws the descriptor.
 */
#include "RillvaneShell/QuitSignals.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace RillvaneShell {
namespace {

// The pipe's write end for the handler; -1 while no QuitSignals exists.
std::atomic<int> signalPipe{-1};

} // namespace

QuitSignals::QuitSignals(std::function<void()> quit) : quit_(std::move(quit)) {
    int ends[2];
    // Non-blocking at both ends: a full pipe must not stall the handler, and drain reads until
    // nothing is left.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    readEnd_ = System::Descriptor(ends[0]);
    writeEnd_ = System::Descriptor(ends[1]);
    int expected = -1;
    // The exchange succeeds only while the slot holds -1, so a second object throws here, before
    // it has touched any handler or the first one's descriptor.
    if (!signalPipe.compare_exchange_strong(expected, writeEnd_.get())) {
        throw std::logic_error("only one QuitSignals at a time");
    }
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });

    struct sigaction action {};
    action.sa_handler = &QuitSignals::handle;
    sigemptyset(&action.sa_mask);
    // Lets system calls that support it resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < handled.size(); ++i) {
        ::sigaction(handled[i], &action, &previous_[i]);
    }
}

QuitSignals::~QuitSignals() {
    for (std::size_t i = 0; i < handled.size(); ++i) {
        ::sigaction(handled[i], &previous_[i], nullptr);
    }
    signalPipe.store(-1);
    notifier_.reset();
}

void QuitSignals::handle(int) {
    // Async-signal-safe only: one write, errno kept for the code the signal interrupted. A full pipe already holds
    // a quit that has not been read.
    const int saved = errno;
    const int fd = signalPipe.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// Empties the pipe before calling quit_, so three signals that arrived together give one call. An
// interrupted read is tried again; an empty pipe ends the loop with EAGAIN.
void QuitSignals::drain() {
    char bytes[64];
    ssize_t got = 0;
    bool any = false;
    while ((got = ::read(readEnd_.get(), bytes, sizeof bytes)) > 0 || (got < 0 && errno == EINTR)) {
        any = any || got > 0;
    }
    if (any && quit_) {
        quit_();
    }
}

} // namespace RillvaneShell
