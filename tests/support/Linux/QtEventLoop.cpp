/*
 * Lets a test without a running Qt application wait on conditions while Qt events are delivered.
 * The waits make sure the application object exists, then run a nested event loop that a timer
 * ends.
 */
#include "support/Linux/QtEventLoop.h"

#include <QEventLoop>
#include <QTimer>

namespace TestSupport {

QCoreApplication& qtApplication() {
    if (auto* existing = QCoreApplication::instance()) {
        return *existing;
    }
    // Qt keeps references to argc and argv, so they must live as long as the application; hence
    // the statics.
    static int argc = 1;
    static char name[] = "RillvaneLinuxTests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    qtApplication();
    if (done()) {
        return true;
    }
    // A real event loop (not bare processEvents), so that deferred deletions happen as they do in the application.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || std::chrono::steady_clock::now() >= deadline) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    // Asked once more, because the loop may have quit on the deadline and not on the condition.
    return done();
}

void spinFor(std::chrono::milliseconds duration) {
    spinUntil([] { return false; }, duration);
}

} // namespace TestSupport
