#pragma once

#include "Marbleth/AboutPane.h"
#include "Marbleth/Panels.h"
#include "Marbleth/Updates.h"
#include "MarblethCore/Subscription.h"
#include "RillvaneSettings/Settings.h"
#include "RillvaneShell/SettingsPane.h"
#include "RillvaneUI/Settings/LoginItem.h"
#include "RillvaneUI/Settings/SettingsRouter.h"

#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>

namespace Marbleth {
class SettingsWindow;
}

namespace RillvaneUI {

// The settings window's content: the framework's frame over the application's five panes, its selection bound to
// the router, the General, Files, Rules and Connections panes over the settings and the framework's About pane
// with the application's texts.
class SettingsView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int sidebarWidth = 170;
    // The least size at which every pane reads without scrolling sideways.
    static constexpr QSize minimumSize{600, 400};
    // The height at which the About pane, the longest, shows whole in a window `width` wide, in the fonts in use.
    int wholeAboutHeight(int width);

    struct Services {
        RillvaneSettings::Settings& settings;
        SettingsRouter& router;
        Marbleth::Panels& panels;
        LoginItem& loginItem;
        Marbleth::Updates& updates;
        const Marbleth::WhatsNew::Notes& whatsNew;
        // Builds a diagnostics report, puts it on the clipboard, then runs the continuation on the main thread.
        std::function<void(std::function<void()>)> copyReport;
        // Opens a link in the browser; empty: the desktop's handler.
        std::function<void(const System::Url&)> open;
    };

    // The About pane's texts for this application.
    static Marbleth::AboutTexts aboutTexts();

    explicit SettingsView(Services services, QWidget* parent = nullptr);
    ~SettingsView() override;

    Marbleth::SettingsWindow* frame() const { return frame_; }
    // The pane's content as the frame shows it now.
    QWidget* content() const;

private:
    std::unique_ptr<QWidget> detail(RillvaneShell::SettingsPane pane);

    Services services_;
    Marbleth::SettingsWindow* frame_;
    MarblethCore::Subscription routing_;
};

} // namespace RillvaneUI
