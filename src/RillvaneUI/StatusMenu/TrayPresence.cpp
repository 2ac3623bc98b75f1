/*
 * Stores the tray's presence; the first set() emits even for true.
 */
#include "RillvaneUI/StatusMenu/TrayPresence.h"

namespace RillvaneUI {

void TrayPresence::set(bool inUse) {
    if (inUse_ == inUse) {
        return;
    }
    inUse_ = inUse;
    emit changed(inUse);
}

} // namespace RillvaneUI
