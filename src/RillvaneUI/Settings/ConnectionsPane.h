#pragma once

#include "MarblethCore/Subscription.h"
#include "RillvaneSettings/Settings.h"

#include <QWidget>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QToolButton;

namespace RillvaneUI {

// The Connections pane: connections per download and per server, downloads at once, the speed limit for all
// downloads together and waiting on hotspots. Every control shows the stored value and writes one field; nothing is
// clamped here. When the per-download count rises above the per-server count, the per-server count follows one turn
// of the event loop later, so that no publication of the settings happens inside another.
class ConnectionsPane final : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* connectionsFooter =
        "Each piece of a file comes over its own connection. A download starts with two and adds more while they "
        "make it faster, up to this many: they help when a server limits each connection, and can't make your "
        "internet connection faster than it is. Some servers send a file whole, and get one connection.";
    static constexpr const char* limitFooter =
        "For all downloads together, so the rest of your computer keeps some of the connection. In a terminal, "
        "`rillvane limit 5` sets 5 MB/s and `rillvane limit off` lifts it.";
    static constexpr const char* hotspotFooter =
        "When your computer joins a hotspot or a metered connection, downloads already going or waiting their turn "
        "wait, so a big one doesn't use up a data plan. A download you add there starts as usual, and Download "
        "Anyway carries one on.";

    explicit ConnectionsPane(RillvaneSettings::Settings& settings, QWidget* parent = nullptr);
    ~ConnectionsPane() override;

    QComboBox* connections() const { return connections_; }
    QComboBox* perServer() const { return perServer_; }
    QLabel* atOnce() const { return atOnce_; }
    QToolButton* moreAtOnce() const { return more_; }
    QToolButton* fewerAtOnce() const { return fewer_; }
    QCheckBox* limit() const { return limit_; }
    QComboBox* upTo() const { return upTo_; }
    // The row of "Up to", shown only while a limit is stored.
    QWidget* upToRow() const { return upToRow_; }
    QCheckBox* waitOnHotspots() const { return wait_; }

private:
    void display(const RillvaneEngine::Config& config);

    RillvaneSettings::Settings& settings_;
    QComboBox* connections_;
    QComboBox* perServer_;
    QLabel* atOnce_;
    QToolButton* more_;
    QToolButton* fewer_;
    QCheckBox* limit_;
    QComboBox* upTo_;
    QWidget* upToRow_ = nullptr;
    QCheckBox* wait_;
    // The per-download count last shown, to notice a change of it.
    std::optional<int> shownConnections_;
    MarblethCore::Subscription watch_;
};

} // namespace RillvaneUI
