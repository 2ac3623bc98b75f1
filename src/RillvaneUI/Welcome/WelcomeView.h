#pragma once

#include "MarblethCore/Subscription.h"
#include "RillvaneSettings/Settings.h"
#include "RillvaneShell/Windows.h"
#include "RillvaneUI/Welcome/WelcomeContent.h"

#include <QScrollArea>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace Rillvane {

// The Welcome window's view: the introduction, four rows (the last naming the download folder, following the
// settings while it shows) and the note, scrolled when the screen is too short, with "Done", which records that
// onboarding is complete and closes the window. The rows' buttons open windows and leave this one open. The
// scroll area's content is what the window is fitted to.
class WelcomeView final : public QScrollArea {
public:
    // `settings` and `windows` outlive the view; `close` closes the window the view is in.
    WelcomeView(Settings& settings, Windows& windows, std::function<void()> close, QWidget* parent = nullptr);

    // The padded content without scrolling, which the window is fitted to.
    QWidget& content() { return *content_; }
    QPushButton& done() { return *done_; }
    // The label showing the folder row's title.
    QLabel& folderTitle() { return *folderTitle_; }
    // The row buttons in order: "Show Downloads", "Settings…".
    QPushButton& rowButton(WelcomeContent::Button button);

protected:
    // Return and Enter press "Done" wherever the focus is, unless a widget takes them first.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void finish();

    Settings& settings_;
    Windows& windows_;
    std::function<void()> close_;
    QWidget* content_ = nullptr;
    QLabel* folderTitle_ = nullptr;
    QPushButton* done_ = nullptr;
    QPushButton* showDownloads_ = nullptr;
    QPushButton* filesSettings_ = nullptr;
    std::optional<MarblethCore::Subscription> watching_;
};

} // namespace Rillvane
