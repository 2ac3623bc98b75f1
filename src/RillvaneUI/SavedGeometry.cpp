/*
 * Restores a window's saved frame once, then listens to the window's events and stores the frame
 * whenever it changes. Qt's own byte format is kept as it is, so the stored data means something
 * only to `restoreGeometry`.
 */
#include "RillvaneUI/SavedGeometry.h"

#include <QByteArray>
#include <QEvent>
#include <QWidget>

namespace RillvaneUI {

SavedGeometry::SavedGeometry(QWidget& window, System::Defaults& defaults, std::string name)
    : QObject(&window), window_(window), defaults_(defaults), name_(std::move(name)) {
    if (const std::optional<std::string> saved = defaults_.data(name_)) {
        window_.restoreGeometry(QByteArray(saved->data(), static_cast<qsizetype>(saved->size())));
    }
    // Installed after the restore, so the restore's own move and resize aren't saved back.
    window_.installEventFilter(this);
}

void SavedGeometry::save() {
    const QByteArray frame = window_.saveGeometry();
    const std::string bytes(frame.constData(), static_cast<std::size_t>(frame.size()));
    // Moves come in bursts; an unchanged frame is not written again.
    if (defaults_.data(name_) != bytes) {
        defaults_.setData(name_, bytes);
    }
}

bool SavedGeometry::eventFilter(QObject* watched, QEvent* event) {
    // Moves and resizes of a hidden window are ignored; a close event still arrives while the
    // window is visible. The event is only observed and goes on to the window.
    if (watched == &window_ && window_.isVisible() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Close)) {
        save();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace RillvaneUI
