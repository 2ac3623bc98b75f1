#pragma once

#include "MarblethCore/Subscription.h"
#include "RillvaneSettings/Settings.h"
#include "RillvaneShell/Windows.h"
#include "RillvaneUI/Welcome/WelcomeContent.h"

#include <QScrollArea>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLayout;
class QPushButton;

namespace RillvaneUI {

class TrayPresence;

// The Welcome window's view: the introduction, four rows (the last naming the download folder, following the
// settings while it shows) and the note, scrolled when the screen is too short, with "Done", which records that
// onboarding is complete and closes the window. The rows' buttons open windows and leave this one open. The
// scroll area's content is what the window is fitted to.
class WelcomeView final : public QScrollArea {
public:
    // `settings`, `windows` and `tray` outlive the view; `close` closes the window the view is in. The rows say
    // where the application lives as the tray presence says, following it; without one, as with a tray.
    WelcomeView(RillvaneSettings::Settings& settings, RillvaneShell::Windows& windows, std::function<void()> close,
                TrayPresence* tray = nullptr, QWidget* parent = nullptr);

    // The padded content without scrolling, which the window is fitted to.
    QWidget& content() { return *content_; }
    QPushButton& done() { return *done_; }
    // The label showing the folder row's title.
    QLabel& folderTitle() { return *folderTitle_; }
    // The rows' titles and details as they show now, in order.
    std::vector<WelcomeContent::Row> shownRows() const;
    // The row buttons in order: "Show Downloads", "Settings…".
    QPushButton& rowButton(WelcomeContent::Button button);

protected:
    // Return and Enter press "Done" wherever the focus is, unless a widget takes them first.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLayout* buildRow(const WelcomeContent::Row& row);
    void finish();
    // Sets every row's title and detail from the settings and the tray presence.
    void refreshRows(const RillvaneEngine::Config& config);

    RillvaneSettings::Settings& settings_;
    RillvaneShell::Windows& windows_;
    std::function<void()> close_;
    TrayPresence* tray_;
    std::vector<QLabel*> rowTitles_;
    std::vector<QLabel*> rowDetails_;
    QWidget* content_ = nullptr;
    QLabel* folderTitle_ = nullptr;
    QPushButton* done_ = nullptr;
    QPushButton* showDownloads_ = nullptr;
    QPushButton* filesSettings_ = nullptr;
    std::optional<MarblethCore::Subscription> watching_;
};

} // namespace RillvaneUI
