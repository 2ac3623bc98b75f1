#include "RillvaneUI/Downloads/DownloadsFilter.h"

#include "RillvaneUI/Downloads/DownloadsModel.h"
#include "System/Ascii.h"
#include "System/Cases.h"
#include "System/Unicode.h"

#include <algorithm>
#include <utility>

namespace RillvaneUI {
namespace {

using Case = RillvaneCore::DownloadState::Case;

bool ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::string_view DownloadFilters::rawValue(DownloadFilter filter) {
    switch (filter) {
    case DownloadFilter::all:
        return "All";
    case DownloadFilter::active:
        return "Active";
    case DownloadFilter::finished:
        return "Finished";
    case DownloadFilter::failed:
        return "Failed";
    }
    return "All";
}

std::optional<DownloadFilter> DownloadFilters::fromRawValue(std::string_view text) {
    return System::caseNamed(allCases, &DownloadFilters::rawValue, text);
}

bool passes(const RillvaneCore::DownloadState& state, DownloadFilter filter) {
    switch (filter) {
    case DownloadFilter::all:
        return true;
    case DownloadFilter::active:
        return !state.isDone();
    case DownloadFilter::finished:
        return state.which() == Case::finished;
    case DownloadFilter::failed:
        return state.which() == Case::failed;
    }
    return true;
}

bool matches(std::string_view name, std::string_view loweredSearch) {
    if (loweredSearch.empty()) {
        return true;
    }
    if (!ascii(name)) {
        return System::Unicode::lower(name).find(loweredSearch) != std::string::npos;
    }
    // A name of plain letters lowers letter by letter, with nothing to allocate: the search over a long list is a
    // scan. Its lowered form has no other bytes, so a search with any cannot be in it.
    const auto found =
        std::ranges::search(name, loweredSearch, [](char a, char b) { return System::Ascii::lower(a) == b; });
    return !found.empty();
}

DownloadsFilter::DownloadsFilter(DownloadsModel& model, QObject* parent)
    : QSortFilterProxyModel(parent), model_(model) {
    setSourceModel(&model);
}

void DownloadsFilter::setFilter(DownloadFilter filter, std::string search) {
    if (filter == filter_ && search == search_) {
        return;
    }
    filter_ = filter;
    search_ = std::move(search);
    lowered_ = search_.empty() ? std::string() : System::Unicode::lower(search_);
    // Rows stay as they are; only which ones show changes. Told as one change of layout, not as the runs of rows
    // that come and go: over a long list those are thousands, and the proxy's mapping is remade for each. The
    // selection and the current row stay where their rows still show.
    invalidate();
}

bool DownloadsFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (sourceParent.isValid()) {
        return false;
    }
    if (filter_ == DownloadFilter::all && lowered_.empty()) {
        return true;
    }
    const RillvaneCore::DownloadState* state = model_.stateAt(sourceRow);
    if (state == nullptr || !passes(*state, filter_)) {
        return false;
    }
    return lowered_.empty() || matches(*model_.nameAt(sourceRow), lowered_);
}

} // namespace RillvaneUI
