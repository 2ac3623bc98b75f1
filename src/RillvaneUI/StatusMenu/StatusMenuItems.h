#pragma once

#include "RillvaneEngine/DownloadView.h"
#include "RillvaneEngine/LimitedNetwork.h"
#include "RillvaneUI/MenuActions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the tray icon's menu holds at one moment, computed from the engine's downloads and the update service without
// any menu: the menu is rebuilt from these items each time it opens, and the state command lists their titles.
namespace RillvaneUI::StatusMenuItems {

// What choosing an item does: one of the application's menu actions, `none` for the lines that only tell.
using Action = MenuAction;

struct Item {
    std::string title; // empty for a separator
    Action action = Action::none;
    bool separator = false;
    bool enabled = true;
    std::optional<char> key;              // with Ctrl, taken while the menu is open
    std::optional<std::int64_t> download; // the download a showDownload item opens

    friend bool operator==(const Item&, const Item&) = default;
};

// What the menu is built from.
struct Facts {
    std::vector<RillvaneEngine::DownloadView> downloads; // in the engine's order
    std::optional<RillvaneEngine::LimitedNetwork> limitedNetwork;
    std::optional<std::string> waitingVersion;
    bool updatesConfigured = false;
    bool canCheck = false;
};

// The most downloads taking a slot (DownloadState::isActive) the menu lists one by one.
inline constexpr std::size_t listedDownloads = 5;

// The menu in order: a header, up to five downloads taking a slot, the downloads held back by a limited network with
// "Download Anyway", a waiting update, then the application's commands.
std::vector<Item> items(const Facts& facts);
// Whether a download in this state shows in or changes the menu (taking a slot, one Pause All would pause first,
// paused or held by a limited network): the facts need hold no other, so that a long list of finished downloads isn't
// copied to open the menu.
bool shapesTheMenu(const RillvaneCore::DownloadState& state);

// The titles for the state command: "---" for each separator.
std::vector<std::string> titles(const std::vector<Item>& items);

} // namespace RillvaneUI::StatusMenuItems
