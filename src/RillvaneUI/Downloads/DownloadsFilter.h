#pragma once

#include "RillvaneCore/DownloadState.h"

#include <QSortFilterProxyModel>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace RillvaneUI {

class DownloadsModel;

// The four views of the Downloads list; the text is the title the window shows and the filter's identity. The
// active view keeps every unfinished download (neither finished nor failed), paused and waiting ones too: not the
// same as DownloadState::isActive, which means holding a slot.
enum class DownloadFilter { all, active, finished, failed };

namespace DownloadFilters {
inline constexpr std::array<DownloadFilter, 4> allCases = {DownloadFilter::all, DownloadFilter::active,
                                                           DownloadFilter::finished, DownloadFilter::failed};
std::string_view rawValue(DownloadFilter filter);
// Exactly "All", "Active", "Finished" or "Failed", letter case included; absent for any other text.
std::optional<DownloadFilter> fromRawValue(std::string_view text);
} // namespace DownloadFilters

// Whether a download in that state passes the filter.
bool passes(const RillvaneCore::DownloadState& state, DownloadFilter filter);
// Whether the name holds `search` already lowered, letter case ignored; an empty search keeps every name.
bool matches(std::string_view name, std::string_view loweredSearch);

// The Downloads list as the window shows it: the model's rows that pass the filter and whose name holds the search,
// in the model's order. It follows the model's changes row by row, as Qt's proxy does, so that selection, scrolling
// and an open menu survive them. Main thread only.
class DownloadsFilter final : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit DownloadsFilter(DownloadsModel& model, QObject* parent = nullptr);

    void setFilter(DownloadFilter filter, std::string search);
    DownloadFilter filter() const { return filter_; }
    const std::string& search() const { return search_; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    const DownloadsModel& model_;
    DownloadFilter filter_ = DownloadFilter::all;
    std::string search_;
    std::string lowered_;
};

} // namespace RillvaneUI
