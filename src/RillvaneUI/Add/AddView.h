#pragma once

#include "Marbleth/SettingsSignals.h"
#include "RillvaneCore/Rules.h"
#include "RillvaneUI/Add/AddForm.h"
#include "System/Url.h"

#include <QSize>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Marbleth {
class Panels;
}

class QLabel;
class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace RillvaneShell {
class DownloadActions;
}
namespace RillvaneSettings {
class Settings;
}

namespace RillvaneUI {

class FolderPanel;

// The content of the New Download window: the links to add, one per line, with how their series expand, the
// folder they go to (and the rule that would route the first file), an optional checksum for a single link, and
// Cancel and Download. It lays out and forwards: what it shows comes from `AddForm`, the download actions add the
// downloads, and the settings are only read, redrawing the folder and rule line when they change. Main thread only.
//
// The view keeps itself at the window's content size, 520 by 300, grown to its fixed width of 540 and to the height
// its content needs with room kept for the lines that come and go as the user types (the rule line, the checksum
// section and its note, a second line of the range note), so that typing does not change its height: the links
// editor takes up what a hidden line leaves. It grows only when its content would otherwise be cut, and never
// shrinks while open. Made a window itself, it takes that size again when shown, over whatever size it was given
// before; a window that hosts it in a layout with the `SetFixedSize` constraint follows it.
class AddView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int contentWidth = 540;
    static constexpr QSize windowContentSize{520, 300};

    // `links` are the links to show, none for the clipboard's; `close` closes the hosting window (it may delete the
    // view) and is called once Download has added everything, or on Cancel.
    // A refused add is told in an alert of `panels`, and the window stays open.
    AddView(RillvaneShell::DownloadActions& actions, RillvaneSettings::Settings& settings,
            const AddForm::ClipboardLinks& clipboard, FolderPanel& folderPanel, Marbleth::Panels& panels,
            const std::vector<System::Url>& links, std::optional<System::Url> referrer, std::function<void()> close,
            QWidget* parent = nullptr);
    ~AddView() override;

    const AddForm& form() const { return form_; }
    // How the text's numbered series expand.
    std::string rangeNote() const;
    // The rule that would route the first link's file, while no folder was chosen.
    std::optional<RillvaneCore::Rule> rule() const;
    // Runs the folder panel in the folder shown; a folder confirmed there is where every link of this window goes.
    void choose();
    // The Download button: adds one download per link, then closes. Does nothing while the button is disabled.
    void download();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    // The steps of build(), each making one part of the window.
    QLayout* buildLinks();
    QLayout* buildFolder();
    QWidget* buildChecksum();
    QLayout* buildButtons();
    void wire();
    void redraw();
    void settleSize();
    // The height the lines hidden now would take once shown, beyond what the editor can give up for them.
    int reserve() const;

    RillvaneShell::DownloadActions& actions_;
    RillvaneSettings::Settings& settings_;
    FolderPanel& folderPanel_;
    Marbleth::Panels& panels_;
    std::function<void()> close_;
    AddForm form_;
    Marbleth::SettingsSignals settingsSignals_;

    QLabel* title_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QLabel* linkNote_ = nullptr;
    QLabel* rangeNote_ = nullptr;
    QLabel* folderIcon_ = nullptr;
    QLabel* folderName_ = nullptr;
    QPushButton* chooseButton_ = nullptr;
    QLabel* ruleLine_ = nullptr;
    QWidget* checksumSection_ = nullptr;
    QLineEdit* checksumField_ = nullptr;
    QLabel* checksumNote_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* downloadButton_ = nullptr;
    std::optional<System::Url> shownFolder_;
    int settledHeight_ = 0;
};

} // namespace RillvaneUI
