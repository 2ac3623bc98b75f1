#pragma once

#include "MarblethCore/Subscription.h"
#include "RillvaneCore/Checksum.h"
#include "RillvaneCore/DownloadState.h"
#include "RillvaneCore/Piece.h"
#include "RillvaneCore/Rules.h"
#include "RillvaneEngine/DownloadView.h"
#include "RillvaneEngine/LimitedNetwork.h"
#include "System/Date.h"
#include "System/Url.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace RillvaneEngine {
class Download;
class DownloadManager;
} // namespace RillvaneEngine

namespace Rillvane {

// The four views of the Downloads list; the text is the title the window shows and the filter's identity.
enum class DownloadFilter { all, active, finished, failed };

namespace DownloadFilters {
inline constexpr std::array<DownloadFilter, 4> allCases = {DownloadFilter::all, DownloadFilter::active,
                                                           DownloadFilter::finished, DownloadFilter::failed};
std::string_view rawValue(DownloadFilter filter);
// Exactly "All", "Active", "Finished" or "Failed", letter case included; absent for any other text.
std::optional<DownloadFilter> fromRawValue(std::string_view text);
} // namespace DownloadFilters

// What the Downloads window, its rows, menu, details pane and sheets read of one download, taken at one update.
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

    // The row of a download as the engine shows it, with the settings' rules; `limitedNetwork` words the status.
    static DownloadRow make(const RillvaneEngine::DownloadView& download, const std::vector<RillvaneCore::Rule>& rules,
                            std::optional<RillvaneEngine::LimitedNetwork> limitedNetwork);

    bool is(RillvaneCore::DownloadState::Case which) const { return state.which() == which; }
    bool waiting(RillvaneCore::DownloadState::Wait reason) const { return state.waitReason() == reason; }
    // Running, or about to: what Pause stops.
    bool pausable() const {
        using Case = RillvaneCore::DownloadState::Case;
        using Wait = RillvaneCore::DownloadState::Wait;
        return is(Case::queued) || is(Case::starting) || is(Case::downloading) || waiting(Wait::offline) ||
               waiting(Wait::retrying);
    }

    friend bool operator==(const DownloadRow&, const DownloadRow&) = default;
};

// The progress of a download as the window shows it: the live done bytes over the size while downloading, capped
// to 0 … 1, else the record's own progress; absent while the size is not known or not a size.
std::optional<double> rowFraction(const RillvaneEngine::DownloadView& download);

// Whether the row passes the filter; then whether its name holds `search`, letter case ignored (an empty search
// keeps every row).
bool passes(const DownloadRow& row, DownloadFilter filter);
bool matches(const DownloadRow& row, std::string_view search);
// The rows that pass the filter and the search, in their order.
std::vector<const DownloadRow*> shownRows(const std::vector<DownloadRow>& rows, DownloadFilter filter,
                                          std::string_view search);
// The rows whose id is selected, in the rows' order, hidden ones included; ids without a row are ignored.
std::vector<DownloadRow> selectedRows(const std::vector<DownloadRow>& rows, const std::set<std::int64_t>& selection);

// The Downloads window's model: one row per engine download, newest first, rebuilt from the engine at each
// `update()` and published only when some row changed, kept only while something follows them through `onRows`;
// and the window's selection and whether its details pane shows, which `update()` never touches. A download whose
// values did not change keeps its row without being worded again. Main thread only.
class DownloadsModel {
public:
    using Rules = std::function<std::vector<RillvaneCore::Rule>()>;
    // What one publish changed: the ids of rows that are new or differ, and whether rows came, went or moved.
    struct Published {
        std::set<std::int64_t> changed;
        bool reshaped = false;
    };

    // `manager` outlives the model; `rules` gives the settings' current rules.
    DownloadsModel(const RillvaneEngine::DownloadManager& manager, Rules rules);
    DownloadsModel(const DownloadsModel&) = delete;
    DownloadsModel& operator=(const DownloadsModel&) = delete;

    const std::vector<DownloadRow>& rows() const { return rows_; }
    const std::set<std::int64_t>& selection() const { return selection_; }
    bool inspecting() const { return inspecting_; }
    // The row with that id; null when none.
    const DownloadRow* row(std::int64_t id) const;

    // Rebuilds the rows from the engine and publishes them when they changed; with no follower, lets them go.
    void update();
    // Each notifies its subscribers only when the value differs.
    void setSelection(std::set<std::int64_t> selection);
    void setInspecting(bool inspecting);

    [[nodiscard]] MarblethCore::Subscription onRows(std::function<void(const Published&)> published);
    [[nodiscard]] MarblethCore::Subscription onSelection(std::function<void()> changed);
    [[nodiscard]] MarblethCore::Subscription onInspecting(std::function<void()> changed);

    // How many rows the last update worded afresh, for the benchmark and the tests of unchanged rows.
    std::size_t rebuilt() const { return rebuilt_; }

private:
    // The values a row was made from, kept to tell whether a download changed since.
    struct Made {
        std::int64_t id = 0;
        std::uint64_t revision = 0; // the download's record's revision, which stands for the record itself
        bool awaitingCheck = false; // finished with a checksum and no verdict yet
        double speed = 0;
        std::optional<double> secondsLeft;
        int connections = 0;
        RillvaneCore::PieceList
            livePieces; // only while transfers run: otherwise the record's, which the revision covers
        std::optional<std::int64_t> place;
    };

    bool unchanged(const Made& made, const RillvaneEngine::Download& download, std::optional<std::int64_t> place) const;
    // A finished download still waiting for its check is looked at again each time: its file may have gone
    // meanwhile. Read from the sources, which the comparison just read, rather than from the row.
    static bool recheck(const Made& made);
    // The row and its sources for one download, worded afresh.
    std::pair<DownloadRow, Made> make(const RillvaneEngine::Download& download,
                                      std::optional<std::int64_t> place) const;

    const RillvaneEngine::DownloadManager& manager_;
    Rules rulesSource_;
    std::vector<DownloadRow> rows_;
    // Alongside `rows_`: the download each row shows and what it was made from.
    std::vector<const RillvaneEngine::Download*> order_;
    std::vector<Made> made_;
    std::vector<RillvaneCore::Rule> rules_;
    std::optional<RillvaneEngine::LimitedNetwork> limited_;
    std::set<std::int64_t> selection_;
    bool inspecting_ = false;
    std::size_t rebuilt_ = 0;
    MarblethCore::Subscribers<Published> rowsSubscribers_;
    MarblethCore::Subscribers<> selectionSubscribers_;
    MarblethCore::Subscribers<> inspectingSubscribers_;
};

} // namespace Rillvane
