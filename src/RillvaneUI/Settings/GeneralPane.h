#pragma once

#include "Marbleth/Panels.h"
#include "MarblethCore/Subscription.h"
#include "RillvaneSettings/Settings.h"
#include "RillvaneUI/Settings/LoginItem.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace RillvaneUI {

// The General pane: keeping the computer awake, notifications and launching at login, and the settings file's
// export and import. The login switch shows the login item's state as read when the pane was made; a refused
// change keeps the switch where the user put it and shows the system's reason in red until the next success.
class GeneralPane final : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* awakeFooter =
        "Awake means the computer doesn't go to sleep on its own; the display still can, and closing the lid still "
        "puts it to sleep. Downloads that were going when you quit carry on when Rillvane starts.";
    static constexpr const char* backUpFooter = "Saves your settings to a file, for a backup or another computer. "
                                                "In a terminal, `rillvane export` and `rillvane import` do the same.";

    GeneralPane(RillvaneSettings::Settings& settings, LoginItem& loginItem, Marbleth::Panels& panels,
                QWidget* parent = nullptr);
    ~GeneralPane() override;

    QCheckBox* keepAwake() const { return keepAwake_; }
    QCheckBox* notify() const { return notify_; }
    QCheckBox* launchAtLogin() const { return launchAtLogin_; }
    // Shown only while a login-item change has failed.
    QLabel* loginError() const { return loginError_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* importButton() const { return import_; }

private:
    void display(const RillvaneEngine::Config& config);
    void switchLogin(bool on);

    RillvaneSettings::Settings& settings_;
    LoginItem& loginItem_;
    Marbleth::Panels& panels_;
    QCheckBox* keepAwake_;
    QCheckBox* notify_;
    QCheckBox* launchAtLogin_;
    QLabel* loginError_;
    QPushButton* export_;
    QPushButton* import_;
    MarblethCore::Subscription watch_;
};

} // namespace RillvaneUI
