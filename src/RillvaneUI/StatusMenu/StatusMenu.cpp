#include "RillvaneUI/StatusMenu/StatusMenu.h"

#include "RillvaneUI/Downloads/DownloadsView.h"
#include "RillvaneUI/StatusMenu/Icon.h"
#include "RillvaneUI/StatusMenu/TrayForeground.h"
#include "RillvaneUI/StatusMenu/TrayPresence.h"
#include "RillvaneUI/WindowNumbers.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace RillvaneUI {
namespace {

// Watches the application's every object for the tray icon's own window being shown, moved, resized or hidden.
// Qt makes that window afresh each time a tray takes the icon (a restarted tray, another panel) and drops it when
// the tray goes, so no one window can be watched. The event's type is compared first: this sees every event.
class TrayWatch final : public QObject {
public:
    TrayWatch(std::function<void()> docked, std::function<void()> trayChanged)
        : docked_(std::move(docked)), trayChanged_(std::move(trayChanged)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide) &&
            watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow() &&
            WindowNumbers::isTrayIcon(*static_cast<QWidget*>(watched))) {
            if (type == QEvent::Show || type == QEvent::Hide) {
                trayChanged_();
            }
            if (type == QEvent::Show && !watched->property(seen).toBool()) {
                watched->setProperty(seen, true);
                connect(watched, &QObject::destroyed, this, [this] { trayChanged_(); });
            }
            docked_();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static constexpr const char* seen = "rillvaneTrayWatched";
    std::function<void()> docked_;
    std::function<void()> trayChanged_;
};

// The property of a menu action holding the key that chooses it while the menu is open.
constexpr const char* menuKey = "rillvaneMenuKey";

// Whether the window is the one the user is looking at: shown, not minimised and active.
bool inFront(const QWidget& window) {
    return window.isVisible() && !window.isMinimized() && window.isActiveWindow();
}

} // namespace

void StatusMenu::toggleDownloads() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<DownloadsView*>(window) != nullptr && inFront(*window)) {
            window->close();
            return;
        }
    }
    services_.windows.showDownloads(std::nullopt);
}

StatusMenu::StatusMenu(Services services)
    : services_(std::move(services)), menu_(std::make_unique<QMenu>()), item_(std::make_unique<QSystemTrayIcon>()),
      foreground_(std::make_unique<TrayForeground>(QDBusConnection::sessionBus(), [this] { redraw(); })) {
    snapshotItem_.report = [this] { return report(); };
    snapshotItem_.frame = [this] { return iconFrame(); };
    snapshotItem_.inTray = [this] { return services_.tray.inUse(); };
    snapshotItem_.iconSize = Icon::designSize;
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        settle();
        fill(*menu_);
    });
    menu_->installEventFilter(this);
    item_->setContextMenu(menu_.get());
    connect(item_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            toggleDownloads();
        } else if (reason == QSystemTrayIcon::MiddleClick) {
            services_.services.downloadSelection(services_.notice);
        }
    });
    watch_ = std::make_unique<TrayWatch>([this] { docking_->start(); }, [this] { trayCheck_->start(); });
    docking_ = std::make_unique<QTimer>();
    docking_->setSingleShot(true);
    docking_->setInterval(100);
    connect(docking_.get(), &QTimer::timeout, this, &StatusMenu::docked);
    trayCheck_ = std::make_unique<QTimer>();
    trayCheck_->setSingleShot(true);
    trayCheck_->setInterval(1000);
    connect(trayCheck_.get(), &QTimer::timeout, this, [this] { services_.tray.set(trayShown()); });
    QCoreApplication::instance()->installEventFilter(watch_.get());
    // A StatusNotifierItem tray (KDE, GNOME's extension) comes and goes with its watcher on the session bus.
    auto* watcher =
        new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"), QDBusConnection::sessionBus(),
                                QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { trayCheck_->start(); });
    update();
    item_->show();
    services_.tray.set(trayShown());
    // The tray embeds the icon some time after it shows; its background is looked at a few times in the first
    // seconds, and again whenever the menu opens. No timer repeats.
    for (const int after : {300, 1500, 5000}) {
        QTimer::singleShot(after, this, [this] { settle(); });
    }
}

StatusMenu::~StatusMenu() {
    QCoreApplication::instance()->removeEventFilter(watch_.get());
}

bool StatusMenu::trayShown() const {
    return QSystemTrayIcon::isSystemTrayAvailable() && item_->isVisible();
}

void StatusMenu::docked() {
    settle();
    // The new window shows the icon at its own size: drawn again, whatever the colour read.
    redraw();
}

std::optional<double> StatusMenu::overall() const {
    std::vector<IconState::Share> shares;
    // Only the running downloads count, and the engine knows them without a walk of the list: this runs at every
    // change of the engine.
    for (const RillvaneEngine::DownloadView& download : services_.downloads.moving()) {
        shares.push_back({true, download.record.size, download.livePieces.doneBytes()});
    }
    return IconState::overall(shares);
}

void StatusMenu::update() {
    const std::optional<double> f = overall();
    const std::optional<std::string>& waiting = services_.updates.waiting();
    const IconState::Key key = IconState::key(f, waiting);
    if (shown_ && *shown_ == key) {
        return;
    }
    shown_ = key;
    snapshotItem_.icon = Icon::tray(f, waiting.has_value(), foreground_->reading().colour);
    item_->setIcon(snapshotItem_.icon);
    item_->setToolTip(QString::fromStdString(IconState::tooltip(f, waiting)));
}

void StatusMenu::settle() {
    const std::optional<QRect> frame = iconFrame();
    std::optional<QRect> pixels; // the frame in the screen's device pixels, which the background is read in
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!WindowNumbers::isTrayIcon(*window) || !window->isVisible()) {
            continue;
        }
        // An XEmbed tray gives the icon its panel's height but only the width the icon asks for (22 at first): a
        // square as wide lets the drawing grow with the panel.
        if (frame && frame->height() > window->minimumWidth()) {
            window->setMinimumSize(frame->height(), frame->height());
        }
        if (frame) {
            const qreal ratio = window->devicePixelRatioF();
            pixels = QRect((QPointF(frame->topLeft()) * ratio).toPoint(), (QSizeF(frame->size()) * ratio).toSize());
        }
    }
    foreground_->refresh(pixels ? pixels : frame);
}

void StatusMenu::redraw() {
    shown_.reset();
    update();
}

std::optional<QRect> StatusMenu::iconFrame() const {
    const QRect frame = item_->geometry();
    if (frame.isEmpty()) {
        return std::nullopt;
    }
    return frame;
}

bool StatusMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched != menu_.get() || event->type() != QEvent::KeyPress) {
        return QObject::eventFilter(watched, event);
    }
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    for (QAction* action : menu_->actions()) {
        const QKeySequence key = action->property(menuKey).value<QKeySequence>();
        if (!key.isEmpty() && action->isEnabled() && key.matches(pressed) == QKeySequence::ExactMatch) {
            menu_->close();
            action->trigger();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

StatusMenuItems::Facts StatusMenu::facts() const {
    StatusMenuItems::Facts facts;
    facts.downloads = services_.downloads.matching(
        [](const RillvaneCore::DownloadRecord& record) { return StatusMenuItems::shapesTheMenu(record.state); });
    facts.limitedNetwork = services_.downloads.limitedNetwork();
    facts.waitingVersion = services_.updates.waiting();
    facts.updatesConfigured = Marbleth::Updates::isConfigured();
    facts.canCheck = services_.updates.canCheck();
    return facts;
}

std::vector<std::string> StatusMenu::report() const {
    return StatusMenuItems::titles(StatusMenuItems::items(facts()));
}

void StatusMenu::fill(QMenu& menu) {
    menu.clear();
    for (const StatusMenuItems::Item& item : StatusMenuItems::items(facts())) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromStdString(item.title));
        action->setEnabled(item.enabled);
        if (item.key) {
            // Kept for the open menu, not shown: a shown key would promise to work from anywhere, and the tray's
            // menu belongs to no window that could take it.
            action->setProperty(menuKey,
                                QKeySequence(Qt::CTRL | static_cast<Qt::Key>(QChar(*item.key).toUpper().unicode())));
        }
        if (item.action != StatusMenuItems::Action::none) {
            // Queued: the menu closes before a window opens or the application quits.
            connect(
                action, &QAction::triggered, this, [this, item] { choose(item); }, Qt::QueuedConnection);
        }
    }
}

void StatusMenu::choose(const StatusMenuItems::Item& item) {
    using StatusMenuItems::Action;
    if (MenuActions::openWindow(item.action, services_.windows)) {
        return;
    }
    const MenuActions::Definition& definition = MenuActions::find(item.action);
    if (definition.all != nullptr) {
        (services_.actions.*definition.all)();
        return;
    }
    switch (item.action) {
    case Action::showDownload:
        services_.windows.showDownloads(item.download);
        return;
    case Action::downloadAnyway: {
        // The list is read once: each resume changes it.
        std::vector<std::int64_t> held;
        for (const auto& download : services_.downloads.all()) {
            const auto why = download.record.state.waitReason();
            if (why && *why == RillvaneCore::DownloadState::Wait::limitedNetwork) {
                held.push_back(download.id());
            }
        }
        for (std::int64_t id : held) {
            (services_.actions.*definition.each)(id);
        }
        return;
    }
    case Action::checkForUpdates:
        services_.updates.checkNow();
        return;
    case Action::quit:
        if (services_.quit) {
            services_.quit();
        }
        return;
    default: // the actions of other menus, and the lines that only tell
        return;
    }
}

QIcon StatusMenu::icon() const {
    return item_->icon();
}

QString StatusMenu::toolTip() const {
    return item_->toolTip();
}

} // namespace RillvaneUI
