#include "Marbleth/SettingsSignals.h"

#include <QMetaObject>

namespace Marbleth {

void SettingsSignals::noteChange() {
    emit willChange();
    if (pending_) {
        return;
    }
    pending_ = true;
    // Queued on this object, so it is dropped if the object goes first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            pending_ = false;
            emit changed();
        },
        Qt::QueuedConnection);
}

} // namespace Marbleth
