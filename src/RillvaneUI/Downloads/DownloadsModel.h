#pragma once

#include "MarblethCore/Subscription.h"
#include "RillvaneCore/DownloadState.h"
#include "RillvaneCore/Rules.h"
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneEngine/DownloadViews.h"
#include "RillvaneEngine/LimitedNetwork.h"
#include "RillvaneUI/Downloads/DownloadRow.h"
#include "RillvaneUI/Downloads/RowActions.h"

#include <QAbstractListModel>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace RillvaneUI {

// The Downloads window's model: one row per engine download, newest first, each holding what the list shows of it
// (`Shown`: the row's line with its bar and button), made from the engine's `DownloadView` when the download comes
// and again when a notice names it. It follows the engine's notices:
// the downloads added become rows at the top, those removed go, those changed are made again and told to the views
// when they differ, and when the line moved every queued row reads its place again. It keeps no engine object between
// calls, and holds rows only while something follows them through `onRows`. Main thread only.
class DownloadsModel final : public QAbstractListModel {
    Q_OBJECT

public:
    using Rules = std::function<std::vector<RillvaneCore::Rule>()>;
    using Change = RillvaneEngine::DownloadManager::Change;
    // What one publish changed: the ids of rows that are new or differ, and whether rows came or went.
    struct Published {
        std::set<std::int64_t> changed;
        bool reshaped = false;
    };
    // What a row gives its views beside its name (the display role) and its accessible texts.
    enum Role {
        IdRole = Qt::UserRole + 1, // qlonglong
        StatusRole,                // the status line
        StateRole,                 // the state's case, as an int
        FractionRole,              // progress from 0 to 1; none while the size is not known
        BarRole,                   // RowActions::Bar, as an int
        ButtonRole,                // RowActions::Action of the row's one button, as an int; none without a button
        ButtonSymbolRole,          // the button's symbol
        ButtonHelpRole,            // the button's help
    };

    // Reads the engine through `views`, whose manager outlives the model; `rules` gives the settings' current rules.
    DownloadsModel(RillvaneEngine::DownloadViews views, Rules rules);
    ~DownloadsModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Where the download's row is; absent when it has none.
    std::optional<int> position(std::int64_t id) const;
    // The whole row at `position` (for the menus, the details pane and the sheets), made afresh from the engine's
    // download of its id; null outside the rows.
    std::unique_ptr<DownloadRow> rowAt(int position) const;
    // The same by id; null when it has no row.
    std::unique_ptr<DownloadRow> row(std::int64_t id) const;
    // What the list shows of the row at `position`: its name and state, for the filter; null outside the rows.
    const std::string* nameAt(int position) const;
    const RillvaneCore::DownloadState* stateAt(int position) const;
    // The rows of these ids, in the rows' order; ids without a row are ignored.
    std::vector<DownloadRow> rows(const std::set<std::int64_t>& ids) const;
    // Calls `visit` once with each state some row is in: its case, and its reason while waiting. Counted as rows
    // change, so that the toolbar reads a handful of states, not every row.
    void forEachState(const std::function<void(RillvaneCore::DownloadState::Case,
                                               std::optional<RillvaneCore::DownloadState::Wait>)>& visit) const;

    // While an update tells the views, their selections change by themselves, not by the user.
    bool updating() const { return updating_; }

    // Reads every download again, as a notice naming all of them would; with no follower, lets the rows go.
    void update();
    // Applies an engine notice to rows that followed every notice before (a model that did not, or a notice that
    // does not fit its rows, reads everything as `update()` does). Rows awaiting a check of their file are looked at
    // again, and every row when the settings' rules or the network kind changed.
    void update(const Change& change);

    // A sentence the window shows above the list until the application quits (the saved list set aside, a save that
    // failed); the latest one replaces the one before. Empty while there is none.
    const std::string& notice() const { return notice_; }
    void setNotice(std::string notice);

    [[nodiscard]] MarblethCore::Subscription onRows(std::function<void(const Published&)> published);
    [[nodiscard]] MarblethCore::Subscription onNotice(std::function<void()> changed);

    // How many rows the last update made or found different, for the benchmark and the tests of unchanged rows.
    std::size_t rebuilt() const { return rebuilt_; }

private:
    // What the list shows of a download: its row's line, what the list makes of the row (the progress read aloud,
    // the bar, the button), and the revision of the record it was made from, so that a row whose record changed is
    // told as changed (the details pane and the menus show more of it than the list). Told to the views when it
    // differs in anything.
    struct Shown {
        RowLine line;
        std::string value; // the progress as read aloud
        RowActions::Bar bar = RowActions::Bar::none;
        std::optional<RowActions::Button> button;
        bool running = false;       // with running values: made again at each notice until it stops
        bool awaitingCheck = false; // finished with a checksum and no verdict: its file is looked at each update
        std::uint64_t revision = 0;
        // A queued row moved in line whose status still names this earlier place (0: it names its own): its place
        // is worded into it when it is read or compared, not at every move of the line.
        std::int64_t wordedFor = 0;

        // The status line as it reads at the row's place.
        std::string status() const;
        // Words the row's place into its status.
        void settle();

        static Shown of(const DownloadRow& row, std::uint64_t revision);
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    using StateKey = std::pair<int, int>; // the state's case, its wait reason or -1
    static StateKey stateKey(const Shown& shown);
    void count(const Shown& shown, int by);

    // The change that brings these rows to the engine's list and reads every row again.
    Change everything() const;
    // Whether the notice's added downloads fit after the rows that stay.
    bool fits(const Change& change) const;
    // The row of the engine's download with that id as it is now; null when the engine has none.
    std::unique_ptr<DownloadRow> makeRow(std::int64_t id) const;
    DownloadRow makeRow(const RillvaneEngine::DownloadView& download) const;
    std::optional<Shown> make(std::int64_t id) const;
    // Whether the download may show otherwise than its row: a record changed since, or running values.
    static bool mayDiffer(const RillvaneEngine::DownloadStamp& download, const Shown& shown);
    // Takes the settings' rules, keeping the object of each rule that stays as it was; true when they changed.
    bool takeRules(std::vector<RillvaneCore::Rule> rules);
    void dropGone(const std::vector<std::int64_t>& ids, Published& published);
    void placeAdded(const std::vector<Change::Added>& added, Published& published);
    // Brings a queued row whose record is the one it was made from up to its place in the line (its place and status),
    // unless more than that may differ.
    enum class Replaced { notOnlyItsPlace, unchanged, moved };
    Replaced replace(const RillvaneEngine::DownloadView& download, Shown& kept) const;
    // A queued row whose record is the one it was made from, now at `place` in line.
    struct Moved {
        std::int64_t id;
        std::int64_t place;
    };
    // What a notice has the rows read again: the ids of rows made again from the engine's downloads (sorted, each
    // once), and the queued rows that only moved in line, whose place and status change without a read.
    struct Reads {
        std::vector<std::int64_t> ids;
        std::vector<Moved> moved;
    };
    // Makes these rows again, adding the positions of those that differ to `changed`; a row that only moved in the
    // line takes its new place, unless the rows are `reworded` (every status worded anew).
    void remake(const std::vector<std::int64_t>& ids, bool reworded, Published& published, std::vector<int>& changed);
    // Moves the rows in line, adding their positions to `changed`; returns the ids of those whose line can't be moved
    // without a read.
    std::vector<std::int64_t> moveInLine(const Reads& reads, Published& published, std::vector<int>& changed);
    // Tells the views of the rows at these positions, in runs.
    void tellChanged(std::vector<int> changed);
    // Every row made anew from the engine's list, told as a reset: for rows that lost track of the notices.
    void reset(Published& published);
    // The rows a notice has made again: those it names, those awaiting a check, and the queued ones when the line
    // moved; every row when `reworded`.
    Reads toRead(const Change& change, bool reworded) const;
    void drop();

    RillvaneEngine::DownloadViews views_;
    Rules rulesSource_;
    // Newest first.
    std::vector<Shown> rows_;
    // Each row's position by id, made again when first asked after rows came or went.
    mutable std::unordered_map<std::int64_t, int> positions_;
    mutable bool positionsStale_ = true;
    bool following_ = false; // the rows are the engine's list as of the last notice
    std::vector<RillvaneCore::Rule> rules_;
    DownloadRow::Rules sharedRules_; // the same rules, each held once for the rows that name it
    std::optional<RillvaneEngine::LimitedNetwork> limited_;
    std::string notice_;
    bool updating_ = false;
    std::size_t rebuilt_ = 0;
    std::map<StateKey, std::size_t> states_; // rows per state
    std::set<std::int64_t> awaiting_;        // rows of finished files awaiting their check
    MarblethCore::Subscribers<Published> rowsSubscribers_;
    MarblethCore::Subscribers<> noticeSubscribers_;
};

} // namespace RillvaneUI
