#include "RillvaneUI/StatusMenu/TrayPresence.h"

namespace Rillvane {

void TrayPresence::set(bool inUse) {
    if (inUse_ == inUse) {
        return;
    }
    inUse_ = inUse;
    emit changed(inUse);
}

} // namespace Rillvane
