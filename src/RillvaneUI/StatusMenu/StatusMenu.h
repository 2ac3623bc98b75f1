#pragma once

#include "Marbleth/Updates.h"
#include "RillvaneEngine/DownloadViews.h"
#include "RillvaneShell/DownloadActions.h"
#include "RillvaneShell/Windows.h"
#include "RillvaneUI/MainMenu/ServiceProvider.h"
#include "RillvaneUI/Snapshot.h"
#include "RillvaneUI/StatusMenu/IconState.h"
#include "RillvaneUI/StatusMenu/StatusMenuItems.h"

#include <QIcon>
#include <QObject>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace RillvaneUI {

class TrayForeground;
class TrayPresence;

// The application's item in the system tray: the drawn bridge icon with the overall progress and the update dot,
// its tooltip, and its menu, rebuilt from the engine each time it opens. A left click shows the Downloads window, or
// closes it while it is in front; a right click opens the menu; a middle click sends what is selected to the
// Services entry. The item, its icon and its menu exist where no tray
// is, so the state and snapshot commands work offscreen; whether a tray shows the icon is checked at start and
// again whenever a tray appears or goes, and kept in the tray presence. Made once at launch, after the engine;
// main thread only.
class StatusMenu final : public QObject {
public:
    struct Services {
        // Read for the icon and the menu; every change goes through the actions, as the windows' do.
        RillvaneEngine::DownloadViews downloads;
        RillvaneShell::DownloadActions& actions;
        Marbleth::Updates& updates;
        RillvaneShell::Windows& windows;
        ServiceProvider& services;
        std::function<void()> quit;                     // ends the application normally
        std::function<void(const std::string&)> notice; // posts a notification with this text
        TrayPresence& tray;                             // set from the desktop's tray as it comes and goes
    };

    explicit StatusMenu(Services services);
    ~StatusMenu() override;

    // Recomputes the redraw key; only when it changed are the icon and the tooltip set again.
    void update();
    // The icon's frame on the screen, when the tray gives one.
    std::optional<QRect> iconFrame() const;
    // Whether the desktop has a tray showing the icon now. Asked again a second after a tray may have come or
    // gone (so that a tray's restart is not taken for its end), and the answer kept in the tray presence.
    bool trayShown() const;
    // The titles of a freshly built menu ("---" for separators); the item's own menu is not touched.
    std::vector<std::string> report() const;
    // Empties `menu` and builds it again from the engine and the update service.
    void fill(QMenu& menu);
    // Does what choosing the item does.
    void choose(const StatusMenuItems::Item& item);

    // The image the item shows now, drawn at `size`.
    QIcon icon() const;
    QString toolTip() const;
    std::optional<IconState::Key> shown() const { return shown_; }
    // What the icon is drawn in: the tray panel's foreground as far as it is known.
    const TrayForeground& foreground() const { return *foreground_; }
    // What the state and snapshot commands read of the item: its menu, its frame and the icon it shows.
    const Snapshot::TrayIcon& snapshotItem() const { return snapshotItem_; }
    QSystemTrayIcon& item() { return *item_; }
    QMenu& menu() { return *menu_; }
    // The icon's left click: closes the Downloads window while it is in front, else shows it.
    void toggleDownloads();

protected:
    // The menu's keys (Ctrl+N, Ctrl+, and Ctrl+Q, not shown) work while it is open: Qt gives a tray menu's
    // shortcuts no window to act in.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    StatusMenuItems::Facts facts() const;
    std::optional<double> overall() const;

    // Draws the icon again in the foreground now known, whatever the key.
    void redraw();
    // Once the tray has placed the icon: asks for a square slot as high as the one given, where that is higher
    // than wide, and reads the panel's foreground again. Also whenever the icon's window moves or resizes.
    void settle();
    // Settles and redraws a moment after the icon's window (made again by each tray it docks in) was shown, moved
    // or resized, once for a burst of such events.
    void docked();

    Services services_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> item_;
    std::unique_ptr<TrayForeground> foreground_;
    std::unique_ptr<QObject> watch_;
    std::unique_ptr<QTimer> docking_;
    std::unique_ptr<QTimer> trayCheck_;
    std::optional<IconState::Key> shown_;
    Snapshot::TrayIcon snapshotItem_;
};

} // namespace RillvaneUI
