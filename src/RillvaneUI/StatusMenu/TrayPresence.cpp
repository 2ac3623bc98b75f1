#include "RillvaneUI/StatusMenu/TrayPresence.h"

namespace Rillvane {

void TrayPresence::set(bool inUse) {
    if (inUse == inUse_) {
        return;
    }
    inUse_ = inUse;
    emit changed(inUse_);
}

} // namespace Rillvane
