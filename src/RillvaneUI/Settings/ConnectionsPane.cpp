/*
 * Builds the Connections pane and keeps its controls and the stored settings in step. A user's
 * change goes from a control's signal into `settings_.change`, and the subscription brings each
 * published configuration to `display`, which sets all controls from it. Controls whose signals
 * also fire on changes made by code are blocked while `display` sets them, or showing a value
 * would write it again. One rule spans two fields: the per-server count follows the per-download
 * count upwards, in a separate later write.
 */
#include "RillvaneUI/Settings/ConnectionsPane.h"

#include "Marbleth/SettingsForm.h"
#include "RillvaneUI/Settings/ConnectionsChoices.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <vector>

namespace RillvaneUI {

using RillvaneEngine::Config;

namespace {

// Fills a picker with numbers, each its own item's value, and chooses the one stored; none when it is not offered.
void offer(QComboBox* picker, const std::vector<int>& values, int stored) {
    const QSignalBlocker quiet(picker);
    // The items are rebuilt only when the values differ, so an unrelated settings change leaves
    // the list as it is. The test stops at the first difference.
    bool same = picker->count() == static_cast<int>(values.size());
    for (int i = 0; same && i < picker->count(); ++i) {
        same = picker->itemData(i).toInt() == values[static_cast<std::size_t>(i)];
    }
    if (!same) {
        picker->clear();
        for (int value : values) {
            picker->addItem(QString::number(value), value);
        }
    }
    // A stored value that isn't offered gives index -1, which shows an empty picker rather than a
    // number that isn't the stored one.
    const auto at = ConnectionsChoices::place(values, stored);
    picker->setCurrentIndex(at ? static_cast<int>(*at) : -1);
}

QToolButton* arrow(Qt::ArrowType direction, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setArrowType(direction);
    button->setFixedSize(18, 12);
    button->setAutoRaise(false);
    return button;
}

} // namespace

// Members are initialized in the order the class declares them, and each control gets the pane as
// its parent, so Qt deletes them with it.
ConnectionsPane::ConnectionsPane(RillvaneSettings::Settings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings), connections_(new QComboBox(this)), perServer_(new QComboBox(this)),
      atOnce_(new QLabel(this)), more_(arrow(Qt::UpArrow, this)), fewer_(arrow(Qt::DownArrow, this)),
      limit_(new QCheckBox(QStringLiteral("Limit download speed"), this)), upTo_(new QComboBox(this)),
      wait_(new QCheckBox(QStringLiteral("Wait on hotspots and metered connections"), this)) {
    auto* form = Marbleth::SettingsForm::filling(*this);

    Marbleth::SettingsSection* counts = form->addSection();
    counts->addRow(QStringLiteral("Most connections for each download"), connections_);
    counts->addRow(QStringLiteral("Connections to one server"), perServer_);
    Marbleth::SettingsRow* stepper = counts->addRow();
    stepper->line()->addWidget(atOnce_);
    stepper->line()->addStretch(1);
    auto* arrows = new QVBoxLayout;
    arrows->setSpacing(0);
    arrows->addWidget(more_);
    arrows->addWidget(fewer_);
    stepper->line()->addLayout(arrows);
    // Arrows say nothing to assistive technology: the buttons are named for what they do.
    more_->setAccessibleName(QStringLiteral("More downloads at once"));
    more_->setToolTip(more_->accessibleName());
    fewer_->setAccessibleName(QStringLiteral("Fewer downloads at once"));
    fewer_->setToolTip(fewer_->accessibleName());
    counts->setFooter(connectionsFooter);

    Marbleth::SettingsSection* speed = form->addSection();
    speed->addRow(limit_);
    upToRow_ = speed->addRow(QStringLiteral("Up to"), upTo_);
    speed->setFooter(limitFooter);

    Marbleth::SettingsSection* hotspots = form->addSection();
    hotspots->addRow(wait_);
    hotspots->setFooter(hotspotFooter);

    // `activated` is sent only when the user picks an item, not when `display` sets the index. The
    // number comes from the item's data, not from its text.
    connect(connections_, &QComboBox::activated, this, [this](int index) {
        const int value = connections_->itemData(index).toInt();
        settings_.change([value](Config& config) { config.connections = value; });
    });
    connect(perServer_, &QComboBox::activated, this, [this](int index) {
        const int value = perServer_->itemData(index).toInt();
        settings_.change([value](Config& config) { config.connectionsPerServer = value; });
    });
    // The count is read from the settings at the click, not from the label. The bound is tested
    // here as well as by disabling the button: at 9 a click stores 10, at 10 it does nothing.
    connect(more_, &QToolButton::clicked, this, [this] {
        const int now = settings_.config().simultaneous;
        if (now < ConnectionsChoices::mostAtOnce) {
            settings_.change([now](Config& config) { config.simultaneous = now + 1; });
        }
    });
    connect(fewer_, &QToolButton::clicked, this, [this] {
        const int now = settings_.config().simultaneous;
        if (now > ConnectionsChoices::fewestAtOnce) {
            settings_.change([now](Config& config) { config.simultaneous = now - 1; });
        }
    });
    // Unlike `activated`, `toggled` also fires when code changes the box, which is why `display`
    // blocks it. The old limit is read from the configuration being changed.
    connect(limit_, &QCheckBox::toggled, this, [this](bool on) {
        settings_.change(
            [on](Config& config) { config.speedLimit = ConnectionsChoices::switchedLimit(on, config.speedLimit); });
    });
    connect(upTo_, &QComboBox::activated, this, [this](int index) {
        const std::int64_t value = upTo_->itemData(index).toLongLong();
        settings_.change([value](Config& config) { config.speedLimit = value; });
    });
    connect(wait_, &QCheckBox::toggled, this,
            [this](bool on) { settings_.change([on](Config& config) { config.waitOnHotspots = on; }); });
    // Subscribed last because `display` uses `upToRow_`, which is null until its row is added
    // above. `watch_` is also the last member, so it is destroyed first, while the controls still
    // exist.
    watch_ = settings_.subscribe([this](const Config& config) { display(config); });
}

ConnectionsPane::~ConnectionsPane() = default;

void ConnectionsPane::display(const Config& config) {
    offer(connections_, RillvaneEngine::Config::connectionChoices(), config.connections);
    // The offered list depends on the per-download count. With 24 per download and 8 stored per
    // server, only 24 and 32 are offered and the picker is empty until the later write below
    // raises the stored count to 24.
    offer(perServer_, ConnectionsChoices::perServer(config.connections), config.connectionsPerServer);

    atOnce_->setText(QString::fromStdString(ConnectionsChoices::downloadsAtOnce(config.simultaneous)));
    more_->setEnabled(config.simultaneous < ConnectionsChoices::mostAtOnce);
    fewer_->setEnabled(config.simultaneous > ConnectionsChoices::fewestAtOnce);

    {
        // Without the blocker, `setChecked` would send `toggled` and start a settings change from
        // inside this publication.
        const QSignalBlocker quiet(limit_);
        limit_->setChecked(config.speedLimit.has_value());
    }
    upToRow_->setVisible(config.speedLimit.has_value());
    // With no limit stored the picker keeps its old items; its row is hidden, and they are
    // compared again once a limit returns.
    if (config.speedLimit) {
        const QSignalBlocker quiet(upTo_);
        const std::vector<ConnectionsChoices::SpeedItem> items = ConnectionsChoices::speedItems(*config.speedLimit);
        // Only the values are compared, as each title is made from its value. Changing between two
        // offered limits keeps the items and just moves the choice.
        bool same = upTo_->count() == static_cast<int>(items.size());
        for (int i = 0; same && i < upTo_->count(); ++i) {
            same = upTo_->itemData(i).toLongLong() == items[static_cast<std::size_t>(i)].value;
        }
        if (!same) {
            upTo_->clear();
            for (const ConnectionsChoices::SpeedItem& item : items) {
                upTo_->addItem(QString::fromStdString(item.title), QVariant::fromValue<qlonglong>(item.value));
            }
        }
        // `speedItems` always includes the stored limit, so one item matches and the picker is
        // never left without a choice.
        for (int i = 0; i < upTo_->count(); ++i) {
            if (upTo_->itemData(i).toLongLong() == *config.speedLimit) {
                upTo_->setCurrentIndex(i);
            }
        }
    }
    {
        const QSignalBlocker quiet(wait_);
        wait_->setChecked(config.waitOnHotspots);
    }

    // A rise of the per-download count above the per-server count raises that too, written after this publication
    // has ended rather than inside it.
    const bool changed = shownConnections_ && *shownConnections_ != config.connections;
    // Updated after the comparison above, which needs the old value. The first call finds nothing
    // shown yet and only records the count, so opening the pane doesn't raise anything.
    shownConnections_ = config.connections;
    if (changed) {
        const int now = config.connections;
        // The pane is the timer's context object, so the call is dropped if the pane is destroyed
        // first. `now` is captured by value, as `config` is only a reference to what was
        // published.
        QTimer::singleShot(0, this, [this, now] {
            // The per-server count is read when the timer fires, so a change made in between
            // counts. When the per-download count falls to or below the per-server count, nothing
            // is written. The write leaves `connections` alone, so the display that follows sees
            // no change and queues no further timer.
            if (const auto raised = ConnectionsChoices::raisedPerServer(settings_.config().connectionsPerServer, now)) {
                settings_.change([raised](Config& config) { config.connectionsPerServer = *raised; });
            }
        });
    }
}

} // namespace RillvaneUI
