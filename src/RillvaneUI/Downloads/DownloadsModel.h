#pragma once

#include "MarblethCore/Subscription.h"
#include "RillvaneCore/AllowedActions.h"
#include "RillvaneCore/Checksum.h"
#include "RillvaneCore/DownloadState.h"
#include "RillvaneCore/Piece.h"
#include "RillvaneCore/Rules.h"
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneEngine/DownloadView.h"
#include "RillvaneEngine/LimitedNetwork.h"
#include "System/Date.h"
#include "System/Url.h"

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

// What the Downloads window's rows, menu, details pane and sheets read of one download, made when one of them asks.
struct DownloadRow {
    std::int64_t id = 0;
    std::string name; // the record's name, else the one its link suggests
    RillvaneCore::DownloadState state;
    std::string status;
    // Progress from 0 to 1; absent while the size is not known.
    std::optional<double> fraction;
    std::optional<std::int64_t> size;
    std::int64_t done = 0; // over the live pieces
    int connections = 0;
    bool resumable = false;
    RillvaneCore::PieceList pieces;           // live
    System::Url url = System::Url::file("/"); // as the user gave it, not the final link
    System::Url folder = System::Url::file("/", true);
    std::optional<System::Url> file;
    System::Date added{};
    bool opensWebPage = false;
    std::optional<RillvaneCore::Checksum> checksum;
    std::optional<RillvaneCore::ChecksumResult> checksumResult;
    // The rule that routed it, while the settings still hold a rule with its id.
    std::optional<RillvaneCore::Rule> rule;
    std::optional<std::int64_t> place; // 1-based, while queued
    bool prioritized = false;
    // Finished with a checksum that was never checked, and nothing is at the file's path any more: no check will
    // come, so the window says so rather than "Checking…".
    bool nothingToCheck = false;

    // The row of a download as the engine shows it, with the settings' rules; `limitedNetwork` words the status;
    // `nothingToCheck` as `nothingLeftToCheck` found it.
    static DownloadRow make(const RillvaneEngine::DownloadView& download, const std::vector<RillvaneCore::Rule>& rules,
                            std::optional<RillvaneEngine::LimitedNetwork> limitedNetwork, bool nothingToCheck);
    // Finished with a checksum never checked, and nothing at the file's path: looks at the file system.
    static bool nothingLeftToCheck(const RillvaneCore::DownloadRecord& record);

    bool is(RillvaneCore::DownloadState::Case which) const { return state.which() == which; }
    bool waiting(RillvaneCore::DownloadState::Wait reason) const { return state.waitReason() == reason; }
    // What the engine does to it in its state, and so what the window offers.
    RillvaneCore::AllowedActions allowed() const { return RillvaneCore::allowedActions(state, file.has_value()); }

    friend bool operator==(const DownloadRow&, const DownloadRow&) = default;
};

// The progress of a download as the window shows it: the live done bytes over the size while downloading, capped
// to 0 … 1, else the record's own progress; absent while the size is not known or not a size.
std::optional<double> rowFraction(const RillvaneEngine::DownloadView& download);

// The Downloads window's model: one row per engine download, newest first, each row's words made when a view asks
// for them (`data()`), from the download itself. It holds of each download only what tells whether it changed since
// the last `update()`, which reads the engine, tells Qt's views the rows that came, went, moved or changed, and then
// publishes what changed to its followers; it holds rows only while something follows them through `onRows`. Beside
// the rows: the window's selection and whether its details pane shows, which `update()` never touches. Main thread
// only.
class DownloadsModel final : public QAbstractListModel {
    Q_OBJECT

public:
    using Rules = std::function<std::vector<RillvaneCore::Rule>()>;
    // What one publish changed: the ids of rows that are new or differ, and whether rows came, went or moved.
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

    // `manager` outlives the model; `rules` gives the settings' current rules.
    DownloadsModel(const RillvaneEngine::DownloadManager& manager, Rules rules);
    ~DownloadsModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Where the download's row is; absent when it has none.
    std::optional<int> position(std::int64_t id) const;
    // The row at `position`, made afresh; the download's record there; null outside the rows.
    std::unique_ptr<DownloadRow> rowAt(int position) const;
    const RillvaneCore::DownloadRecord* recordAt(int position) const;
    // The row of the download with that id, made afresh; null when none.
    std::unique_ptr<DownloadRow> row(std::int64_t id) const;
    // The rows of these ids, in the rows' order; ids without a row are ignored.
    std::vector<DownloadRow> rows(const std::set<std::int64_t>& ids) const;
    // Calls `visit` once with each state some row is in as the last update read it: its case, and its reason while
    // waiting. Counted as rows change, so that the toolbar reads a handful of states, not every row.
    void forEachState(const std::function<void(RillvaneCore::DownloadState::Case,
                                               std::optional<RillvaneCore::DownloadState::Wait>)>& visit) const;

    const std::set<std::int64_t>& selection() const { return selection_; }
    bool inspecting() const { return inspecting_; }
    // While `update()` tells the views, their selections change by themselves, not by the user.
    bool updating() const { return updating_; }

    // Reads the engine, tells the views and publishes what changed; with no follower, lets the rows go.
    void update();
    // The same after an engine notice, for a model that has been given every notice: reads again only the rows it
    // names (and those with running values or a file awaiting its check), unless the list changed shape or the
    // settings' rules or the network kind changed, when every row is read as `update()` does.
    void update(const RillvaneEngine::DownloadManager::Change& change);
    // Each notifies its subscribers only when the value differs.
    void setSelection(std::set<std::int64_t> selection);
    void setInspecting(bool inspecting);

    // A sentence the window shows above the list until the application quits (the saved list set aside, a save that
    // failed); the latest one replaces the one before. Empty while there is none.
    const std::string& notice() const { return notice_; }
    void setNotice(std::string notice);

    [[nodiscard]] MarblethCore::Subscription onRows(std::function<void(const Published&)> published);
    [[nodiscard]] MarblethCore::Subscription onSelection(std::function<void()> changed);
    [[nodiscard]] MarblethCore::Subscription onInspecting(std::function<void()> changed);
    [[nodiscard]] MarblethCore::Subscription onNotice(std::function<void()> changed);

    // How many rows the last update read afresh, for the benchmark and the tests of unchanged rows.
    std::size_t rebuilt() const { return rebuilt_; }

private:
    // What a row was last read from: the download, and what tells whether it changed since.
    struct Made {
        const RillvaneEngine::Download* download = nullptr; // compared, and read only while its id is in the engine
        std::int64_t id = 0;
        std::uint64_t revision = 0; // the download's record's revision, which stands for the record itself
        std::int64_t place = 0;     // 1-based while queued, else 0
        bool awaitingCheck = false; // finished with a checksum and no verdict: its file is looked at each update
        bool nothingToCheck = false;
        bool live = false; // with values in `live_`
        RillvaneCore::DownloadState::Case state = RillvaneCore::DownloadState::Case::queued;
        std::optional<RillvaneCore::DownloadState::Wait> wait;
    };
    // The values of a download that exist only while its transfers run, kept only for such downloads.
    struct Live {
        double speed = 0;
        std::optional<double> secondsLeft;
        int connections = 0;
        RillvaneCore::PieceList livePieces;
        friend bool operator==(const Live&, const Live&) = default;
    };

    Made read(const RillvaneEngine::Download& download, std::int64_t place) const;
    // Reads the row's download again; whether anything a row shows may have changed.
    bool refresh(std::size_t position, std::int64_t place);
    // Refreshes the row at `position` with its place read from the engine, keeping the counts of states and the rows
    // awaiting a check; whether anything it shows changed.
    bool refreshCounted(std::size_t position);
    // Calls `visit` with the position of every row whose download has this id.
    void forEachRowOf(std::int64_t id, const std::function<void(std::size_t)>& visit) const;
    // Tells the views of the rows changed (ascending positions) and publishes.
    void tell(const std::vector<int>& changed, const Published& published);
    // The state counts and the rows awaiting a check, counted again over every row.
    void recount();
    using StateKey = std::pair<int, int>; // the state's case, its wait reason or -1
    static StateKey stateKey(const Made& made);
    void count(const Made& made, int by);
    // Brings the rows to the engine's downloads in `order`, telling the views of each run that goes, comes or moves.
    void reshape(const std::vector<const RillvaneEngine::Download*>& order,
                 const std::function<std::int64_t(const RillvaneEngine::Download*)>& placeOf, Published& published);
    // Whether the download's values that exist only while it runs changed, keeping the new ones; `live` tells
    // whether it has them now. `state` is its record's.
    bool readLive(const RillvaneEngine::Download& download, RillvaneCore::DownloadState::Case state, bool& live);
    // The download a row shows, while the engine still has it.
    const RillvaneEngine::Download* download(std::size_t position) const;
    std::unique_ptr<DownloadRow> make(std::size_t position) const;
    // The row at `position` for a view, made once for all the roles it asks for and kept until that row changes;
    // null outside the rows.
    const DownloadRow* shownAt(int position) const;

    const RillvaneEngine::DownloadManager& manager_;
    Rules rulesSource_;
    std::vector<Made> rows_;
    std::unordered_map<const RillvaneEngine::Download*, Live> live_;
    // Ids and their rows, sorted by id, made again when first asked after the rows came, went or moved.
    mutable std::vector<std::pair<std::int64_t, int>> positions_;
    mutable bool positionsStale_ = true;
    // The rows made for the views since they last changed, by position: those drawn, a screenful or so. Views ask
    // for a row once for each role and draw it again at each tick while other rows change.
    static constexpr std::size_t keptRows = 256;
    mutable std::unordered_map<int, DownloadRow> made_;
    std::vector<RillvaneCore::Rule> rules_;
    std::optional<RillvaneEngine::LimitedNetwork> limited_;
    std::set<std::int64_t> selection_;
    bool inspecting_ = false;
    std::string notice_;
    bool updating_ = false;
    std::size_t rebuilt_ = 0;
    std::map<StateKey, std::size_t> states_; // rows per state
    std::set<std::size_t> awaiting_;         // rows of finished files awaiting their check
    MarblethCore::Subscribers<Published> rowsSubscribers_;
    MarblethCore::Subscribers<> selectionSubscribers_;
    MarblethCore::Subscribers<> inspectingSubscribers_;
    MarblethCore::Subscribers<> noticeSubscribers_;
};

} // namespace RillvaneUI
