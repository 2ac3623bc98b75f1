#pragma once

#include "MarblethCore/Subscription.h"
#include "RillvaneShell/DownloadActions.h"
#include "RillvaneUI/Downloads/DownloadsModel.h"
#include "RillvaneUI/Downloads/MenuItems.h"
#include "RillvaneUI/Downloads/RowActions.h"

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Marbleth {
class Panels;
}

class QAction;
class QColor;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QToolBar;
class QToolButton;

namespace RillvaneShell {
class Windows;
}

namespace RillvaneUI {

class TrayPresence;

class ChecksumSheet;
class DetailsPane;
class DownloadRowDelegate;
class DownloadsFilter;
class DownloadsList;
class UpdateLinkSheet;
class Workspace;

// The content of the Downloads window: every download in a list with a filter and a search, a toolbar, the
// details pane at the trailing edge, the checksum and fresh-link sheets, and the keys, paste and drop through
// which links reach the New Download window. It redraws from the model's publishes and changes downloads only
// through the download actions; it never adds a download itself. Main thread only.
class DownloadsView final : public QWidget {
    Q_OBJECT

public:
    struct Services {
        DownloadsModel& model;
        RillvaneShell::DownloadActions& actions;
        RillvaneShell::Windows& windows;
        Workspace& workspace;
        // Shows the alerts that say why an action did not happen.
        Marbleth::Panels& panels;
        // Whether a tray shows the icon, which the empty list's help text mentions; absent counts as a tray.
        const TrayPresence* tray = nullptr;
    };

    static constexpr int minimumWidth = 520;
    static constexpr int minimumHeight = 300;

    explicit DownloadsView(Services services, QWidget* parent = nullptr);
    ~DownloadsView() override;

    // Before the window shows: the rows made current, and with an id, that download the only selected one with
    // its details shown, its row scrolled into view and the list focused; without one, selection, details and focus
    // stay.
    void prepare(std::optional<std::int64_t> select);

    // Pauses the running rows and resumes the stopped ones, each by its own state.
    void toggle(const std::vector<DownloadRow>& rows);
    // Opens each finished file that would not run; reveals any other row.
    void open(const std::set<std::int64_t>& ids);
    // Shows the row's file in the file manager, or opens its folder when the file is gone.
    void reveal(const DownloadRow& row);
    // The links on the clipboard go to the New Download window; none: nothing happens.
    void paste();
    // Removes these downloads, asking first when that deletes what any of them has saved; the refusals told.
    void remove(const std::vector<std::int64_t>& ids);
    // The selected downloads removed as `remove` does: the Delete key's and the main menu's "Remove from List".
    Q_INVOKABLE void removeSelection();
    // The links of the selected downloads on the clipboard, one per line, in the model's order.
    Q_INVOKABLE void copySelection();
    // The context menu for these rows (given in the model's order), its actions wired.
    std::unique_ptr<QMenu> menu(const std::vector<DownloadRow>& rows);
    // The rows a secondary click at `position` in the list concerns: the selection when the clicked row is in it,
    // else the clicked row alone; none off the rows.
    std::vector<DownloadRow> menuRows(const QPoint& position) const;

    void openChecksumSheet(const DownloadRow& row);
    void openUpdateLinkSheet(const DownloadRow& row);

    // The rows passing the filter and search, and the selected rows (hidden ones included).
    std::vector<DownloadRow> shown() const;
    std::vector<DownloadRow> selected() const;

    // The selected downloads by id: those the filter or search hides stay selected, as do ids whose row went.
    const std::set<std::int64_t>& selection() const { return selection_; }
    void setSelection(std::set<std::int64_t> selection);
    // Whether the details pane shows.
    bool inspecting() const { return inspecting_; }
    void setInspecting(bool inspecting);

    // The open sheet of each kind; null while none is open.
    ChecksumSheet* checksumSheet() const;
    UpdateLinkSheet* updateLinkSheet() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The constructor's steps, in the order the window's parts are made.
    void buildToolbar(const QColor& tint);
    QAction* addToolbarAction(const char* symbol, const QString& title, const QColor& tint);
    QAction* addMenuAction(const char* symbol, MenuAction id, const QColor& tint);
    // Does what the menus' action on the whole list does, a refusal told.
    void actOnAll(MenuAction id);
    QWidget* buildFilterPicker();
    void buildSplit(const QColor& tint);
    void buildOverlay();
    void wireList();
    void subscribe();

    void published(const DownloadsModel::Published* published);
    void refreshToolbar();
    void refreshOverlay();
    void refreshNotice();
    void refreshDetails();
    void refreshInspecting();
    void selectInList();
    // After downloads left the list: the current row becomes the selection when none of it is left.
    void selectCurrentAfterRemoval();
    // Where the list shows the download's row; invalid while it shows none.
    QModelIndex shownIndex(std::int64_t id) const;
    void scrollTo(std::int64_t id);
    void listSelectionChanged();
    void filterChanged();
    void rowButton(std::int64_t id, RowActions::Action action);
    void showMenu(const QPoint& position);
    // Does what a context menu item does; `first` is the first of the rows the menu was made for.
    void choose(const MenuItems::Item& item, const DownloadRow& first);
    // Moves the files to the trash and removes the finished downloads, the failures told together.
    void trash(const std::vector<std::int64_t>& finished, const std::vector<System::Url>& files);
    void openFile(const DownloadRow& row);
    void newDownload(const std::vector<System::Url>& links);
    // The desktop opens the link, file or folder; a failure is told.
    void openOnDesktop(const System::Url& url);
    // Notes why the action on download `id` (none: on them all) was refused, unless it was not, or the download
    // left the list meanwhile: the row it was asked from is gone with it.
    void note(std::vector<std::string>& refusals, std::optional<std::int64_t> id,
              const RillvaneShell::DownloadActions::Reply& reply) const;
    // One action's refusal told, as note() and tell() have it.
    void tellRefusal(std::optional<std::int64_t> id, const RillvaneShell::DownloadActions::Reply& reply);
    // The action done to each download in turn, the refusals told together.
    void actOnEach(const std::vector<std::int64_t>& ids,
                   RillvaneShell::DownloadActions::Reply (RillvaneShell::DownloadActions::*act)(std::int64_t));
    // Tells the sentences noted over one user action in one alert over the window; none: nothing shows.
    void tell(const std::vector<std::string>& refusals);

    DownloadsModel& model_;
    RillvaneShell::DownloadActions& actions_;
    RillvaneShell::Windows& windows_;
    Workspace& workspace_;
    Marbleth::Panels& panels_;
    const TrayPresence* tray_;

    QToolBar* toolbar_ = nullptr;
    QAction* newDownload_ = nullptr;
    QComboBox* filter_ = nullptr;
    QAction* pauseAll_ = nullptr;
    QAction* resumeAll_ = nullptr;
    QLineEdit* search_ = nullptr;
    QAction* details_ = nullptr;
    QToolButton* paneDetails_ = nullptr;
    QSplitter* split_ = nullptr;
    DownloadsList* list_ = nullptr;
    DownloadsFilter* shown_ = nullptr;
    DownloadRowDelegate* delegate_ = nullptr;
    DetailsPane* pane_ = nullptr;
    QWidget* overlay_ = nullptr;
    QLabel* notice_ = nullptr; // the model's notice, above the list
    QLabel* overlayTitle_ = nullptr;
    QLabel* overlayText_ = nullptr;
    QPushButton* overlayButton_ = nullptr;
    QPointer<ChecksumSheet> checksumSheet_;
    QPointer<UpdateLinkSheet> updateLinkSheet_;
    std::set<std::int64_t> selection_;
    bool inspecting_ = false;
    // While the list's selection is being set from `selection_`, its changes are not written back; nor while the
    // model tells the list of rows that come and go.
    bool selecting_ = false;

    MarblethCore::Subscription rowsSubscription_;
    MarblethCore::Subscription noticeSubscription_;
};

} // namespace RillvaneUI
