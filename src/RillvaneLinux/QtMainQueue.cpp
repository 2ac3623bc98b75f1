#include "RillvaneLinux/QtMainQueue.h"

#include <QMetaObject>
#include <utility>

namespace RillvaneLinux {

QtMainQueue::QtMainQueue() : context_(std::make_unique<QObject>()) {}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(std::function<void()> work) {
    if (!work) {
        return;
    }
    // A queued call is a posted event of the context's thread: posted events of one thread run in posting order.
    QMetaObject::invokeMethod(context_.get(), std::move(work), Qt::QueuedConnection);
}

} // namespace RillvaneLinux
