#pragma once

#include "RillvaneUI/Downloads/DownloadRow.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What a row of the Downloads list shows and what acting on it does, by its state alone, so that the list, its
// delegate and the keys agree and can be checked without drawing.
namespace RillvaneUI::RowActions {

enum class Bar { none, determinate, indeterminate };
// A bar while there is progress to show: none for finished and failed downloads; an indeterminate one while
// starting or downloading without a known size.
Bar bar(const DownloadRow& row);
// "<whole percent> percent", or empty without a fraction.
std::string accessibleValue(const DownloadRow& row);

// The one button a row offers, first fitting first.
enum class Action { downloadAnyway, openInBrowser, updateLink, pause, tryAgain, resume, showInFolder };
struct Button {
    Action action;
    std::string_view symbol;
    std::string_view help;
    friend bool operator==(const Button&, const Button&) = default;
};
// Each offered only where the download's state allows it (DownloadRow::allowed). None while verifying or finishing,
// or finished without a file.
std::optional<Button> button(const DownloadRow& row);

// What the space bar does to one selected row: what its button does, where that pauses or resumes.
enum class Toggle { pause, resume, nothing };
Toggle toggle(const DownloadRow& row);

// What opening a row (a double click, Return) does: a finished file is opened, unless opening it would run it;
// anything else, and such a file, is shown in its folder.
enum class Opening { open, reveal };
Opening opening(const DownloadRow& row, const std::function<bool(const System::Url& file)>& wouldRun);

} // namespace RillvaneUI::RowActions
