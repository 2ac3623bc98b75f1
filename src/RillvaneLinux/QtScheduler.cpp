#include "RillvaneLinux/QtScheduler.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace RillvaneLinux {

namespace {

// One piece of delayed work, shared by its handle and whatever delivers it.
struct Pending {
    std::function<void()> work;
    // The timer that delivers it; none for work posted without delay. Owned by the scheduler's context, so it goes
    // when the scheduler goes, even while a handle is still kept.
    QPointer<QTimer> timer;
};

void run(Pending& pending) {
    // Taken out first: the work runs at most once, and cancelling from inside it finds nothing left to cancel.
    auto work = std::exchange(pending.work, nullptr);
    if (work) {
        work();
    }
}

class Task final : public RillvaneEngine::Cancellable {
public:
    explicit Task(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}

    void cancel() override {
        // Dropping the work also drops what it holds at once, not when a long timer would have fired.
        pending_->work = nullptr;
        if (pending_->timer) {
            pending_->timer->stop();
            pending_->timer->deleteLater();
        }
    }

private:
    std::shared_ptr<Pending> pending_;
};

} // namespace

QtScheduler::QtScheduler() : context_(std::make_unique<QObject>()) {}

QtScheduler::~QtScheduler() = default;

double QtScheduler::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int QtScheduler::timerInterval(double seconds) {
    constexpr int longest = std::numeric_limits<int>::max();
    if (!(seconds > 0)) {
        return 0;
    }
    const double milliseconds = std::ceil(seconds * 1000);
    if (!(milliseconds < static_cast<double>(longest))) {
        return longest;
    }
    return std::max(1, static_cast<int>(milliseconds));
}

std::unique_ptr<RillvaneEngine::Cancellable> QtScheduler::after(double seconds, std::function<void()> work) {
    auto pending = std::make_shared<Pending>();
    pending->work = std::move(work);
    if (!(seconds > 0)) {
        // A posted event rather than a zero timer: it keeps its place behind everything already posted.
        QMetaObject::invokeMethod(
            context_.get(), [pending] { run(*pending); }, Qt::QueuedConnection);
        return std::make_unique<Task>(pending);
    }
    // Precise: a coarse timer may fire up to 5% early, and the work must never run before its delay.
    auto* timer = new QTimer(context_.get()); // owned by the context
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    pending->timer = timer;
    QObject::connect(timer, &QTimer::timeout, timer, [pending] {
        if (pending->timer) {
            pending->timer->deleteLater();
        }
        run(*pending);
    });
    timer->start(timerInterval(seconds));
    return std::make_unique<Task>(pending);
}

} // namespace RillvaneLinux
