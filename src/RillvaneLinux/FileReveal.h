#pragma once

#include "System/Url.h"

#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <string>

class QDBusPendingCall;

namespace RillvaneLinux {

// Shows a file in the user's file manager, selected in its folder, trying in turn: the file manager's
// org.freedesktop.FileManager1.ShowItems over the session bus; the desktop portal's OpenDirectory; the folder
// opened by the desktop's default handler (xdg-open), which is all a bare window manager such as openbox has. Each
// failure is logged; when all three fail, `failed` hears why. Main thread only.
class FileReveal final : public QObject {
    Q_OBJECT

public:
    using Failed = std::function<void(const System::Url& file, const std::string& reason)>;

    explicit FileReveal(QDBusConnection bus, QObject* parent = nullptr);

    // Returns at once; the calls complete in the event loop. `failed` may be empty.
    void reveal(const System::Url& file, const Failed& failed = {});

    // The folder opened by the desktop's default handler; false when none could be started.
    static bool openWithDefaultHandler(const System::Url& folder);

private:
    void openDirectory(const System::Url& file, const Failed& failed);
    void openFolder(const System::Url& file, const Failed& failed);
    // Calls `failed` with the error's text when the call fails.
    template <class OnError> void whenFailed(const QDBusPendingCall& call, OnError onError);

    QDBusConnection bus_;
};

} // namespace RillvaneLinux
