#pragma once

#include "Marbleth/Panels.h"
#include "MarblethCore/Subscription.h"
#include "RillvaneSettings/Settings.h"

#include <QWidget>
#include <vector>

class QLabel;
class QPushButton;
class QRadioButton;

namespace RillvaneUI {

class PathLabel;

// The Files pane: where downloads are saved and how a copy's name is numbered.
class FilesPane final : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* folderFooter =
        "A download waits in this folder as \u201Cname.rillvane\u201D until it's done, then takes its real name.";
    static constexpr const char* namingFooter =
        "When a file in the folder already has the name, the new one gets a number; nothing is replaced.";

    FilesPane(RillvaneSettings::Settings& settings, Marbleth::Panels& panels, QWidget* parent = nullptr);
    ~FilesPane() override;

    // Asks for the download folder in an open panel; choosing the Downloads folder itself stores none.
    void chooseFolder();

    PathLabel* folder() const { return folder_; }
    QLabel* folderIcon() const { return folderIcon_; }
    QPushButton* choose() const { return choose_; }
    QPushButton* useDownloads() const { return useDownloads_; }
    // One per naming style, in the order of the styles.
    const std::vector<QRadioButton*>& naming() const { return naming_; }

private:
    void display(const RillvaneEngine::Config& config);

    RillvaneSettings::Settings& settings_;
    Marbleth::Panels& panels_;
    QLabel* folderIcon_;
    PathLabel* folder_;
    QPushButton* choose_;
    QPushButton* useDownloads_;
    QWidget* useDownloadsRow_ = nullptr;
    std::vector<QRadioButton*> naming_;
    MarblethCore::Subscription watch_;
};

} // namespace RillvaneUI
