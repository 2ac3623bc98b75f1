#pragma once

#include "System/Url.h"

#include <QDBusConnection>
#include <QObject>

class QDBusPendingCall;

namespace Rillvane {

// Shows a file in the user's file manager, selected in its folder, over the session bus: the file manager's
// org.freedesktop.FileManager1.ShowItems, and when no file manager answers, the folder opened through the desktop
// portal's OpenURI. A failure of both is logged; nothing else happens. Main thread only.
class FileReveal final : public QObject {
    Q_OBJECT

public:
    explicit FileReveal(QDBusConnection bus, QObject* parent = nullptr);

    // Returns at once; the calls complete in the event loop.
    void reveal(const System::Url& file);

private:
    void openFolder(const System::Url& folder);
    // Calls `failed` with the error's text when the call fails.
    template <class Failed> void whenFailed(const QDBusPendingCall& call, Failed failed);

    QDBusConnection bus_;
};

} // namespace Rillvane
