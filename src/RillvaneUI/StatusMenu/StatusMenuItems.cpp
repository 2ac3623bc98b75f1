/*
 * Turns a snapshot of the downloads and the update state into the ordered rows of the tray menu.
 * items() passes once over the downloads to gather totals and flags, then appends rows built by
 * the small helpers, which take titles and keys from MenuActions. Nothing here is kept between
 * calls. shapesTheMenu() lets a caller drop downloads beforehand, so it has to agree with what
 * that pass looks at.
 */
#include "RillvaneUI/StatusMenu/StatusMenuItems.h"

#include "RillvaneCore/AllowedActions.h"
#include "RillvaneText/Format.h"

#include <QChar>
#include <cmath>

namespace RillvaneUI::StatusMenuItems {
namespace {

using RillvaneCore::DownloadState;
using Case = DownloadState::Case;

bool waitingFor(const DownloadState& state, DownloadState::Wait::Value reason) {
    const auto why = state.waitReason();
    return why && *why == reason;
}

// items() and shapesTheMenu() both ask through here, so they pass the same second argument and
// can't disagree about a state.
RillvaneCore::AllowedActions allowed(const DownloadState& state) {
    return RillvaneCore::allowedActions(state, false);
}

Item command(std::string title, Action action) {
    Item item;
    item.title = std::move(title);
    item.action = action;
    return item;
}

// The action's item with its title; `withKey`: its key too, which works while the menu is open.
Item command(Action action, bool withKey = false) {
    const MenuActions::Definition& definition = MenuActions::find(action);
    Item item = command(std::string(definition.title), action);
    // Qt's codes for letter keys are their upper-case characters, so Key_N (0x4E) becomes 'n'. A
    // definition without a key leaves the item's key empty.
    if (withKey && definition.shortcut.key() != Qt::Key_unknown) {
        item.key = static_cast<char>(QChar(definition.shortcut.key()).toLower().unicode());
    }
    return item;
}

Item line(std::string title) {
    Item item;
    item.title = std::move(title);
    item.enabled = false;
    return item;
}

Item separator() {
    Item item;
    item.separator = true;
    return item;
}

std::string header(std::size_t takingSlots, double speed) {
    std::string text;
    if (takingSlots == 0) {
        return "Nothing downloading";
    }
    text =
        takingSlots == 1 ? std::string("Downloading 1 file") : "Downloading " + std::to_string(takingSlots) + " files";
    if (speed > 0) {
        text += " · " + RillvaneText::Format::speed(speed);
    }
    return text;
}

std::string downloadTitle(const RillvaneCore::DownloadRecord& record) {
    std::string title = record.displayName();
    // Cut rather than rounded, so that 100% doesn't show early: a fraction of 0.996 gives 99%.
    // Without a fraction the title is the name alone.
    if (const auto fraction = record.fraction()) {
        title += " — " + std::to_string(static_cast<long long>(std::trunc(*fraction * 100))) + "%";
    }
    return title;
}

} // namespace

std::vector<Item> items(const Facts& facts) {
    std::vector<Item> made;
    // Points into facts.downloads, which stays unchanged during the call, so no record is copied.
    std::vector<const RillvaneEngine::DownloadView*> takingSlots;
    double speed = 0;
    std::size_t held = 0;
    bool anyToPause = false;
    bool anyPaused = false;
    for (const auto& download : facts.downloads) {
        const DownloadState& state = download.record.state;
        // What takes a slot is what the menu counts as downloading: verifying and waiting to retry too.
        if (state.isActive()) {
            takingSlots.push_back(&download);
            speed += download.speed;
        }
        held += waitingFor(state, DownloadState::Wait::limitedNetwork) ? 1 : 0;
        anyToPause = anyToPause || allowed(state).pauseFirst;
        // Held ones have their own Download Anyway.
        anyPaused = anyPaused || state.which() == Case::paused;
    }

    made.push_back(line(header(takingSlots.size(), speed)));
    // The header counts and sums all active downloads, but the rows stop at listedDownloads: with
    // seven active it says 7 files and five rows follow.
    for (std::size_t i = 0; i < takingSlots.size() && i < listedDownloads; ++i) {
        Item item = command(downloadTitle(takingSlots[i]->record), Action::showDownload);
        item.download = takingSlots[i]->id();
        made.push_back(std::move(item));
    }
    if (held > 0) {
        std::string text = held == 1 ? std::string("1 download") : std::to_string(held) + " downloads";
        text += " waiting: ";
        // An empty limitedNetwork equals no enumerator, so it takes the hotspot wording.
        text += facts.limitedNetwork == RillvaneEngine::LimitedNetwork::lowDataMode ? "on a metered connection"
                                                                                    : "on a hotspot";
        made.push_back(line(std::move(text)));
        made.push_back(command(Action::downloadAnyway));
    }
    if (facts.waitingVersion) {
        made.push_back(command("Update to Rillvane " + *facts.waitingVersion + "…", Action::checkForUpdates));
    }
    made.push_back(separator());
    made.push_back(command(Action::newDownload, true));
    made.push_back(command(Action::showDownloads));
    // At most one of the two rows appears: with one download to pause and another paused, Pause
    // All wins, and Resume All comes only once nothing is left to pause.
    if (anyToPause) {
        made.push_back(command(Action::pauseAll));
    } else if (anyPaused) {
        made.push_back(command(Action::resumeAll));
    }
    made.push_back(separator());
    made.push_back(command(Action::settings, true));
    made.push_back(command(Action::welcome));
    made.push_back(command(Action::about));
    if (facts.updatesConfigured) {
        // The row stays in its place while no check can start, only disabled.
        Item check = command(Action::checkForUpdates);
        check.enabled = facts.canCheck;
        made.push_back(std::move(check));
    }
    made.push_back(separator());
    made.push_back(command(Action::quit, true));
    return made;
}

std::vector<std::string> titles(const std::vector<Item>& items) {
    std::vector<std::string> made;
    made.reserve(items.size());
    for (const Item& item : items) {
        made.push_back(item.separator ? std::string("---") : item.title);
    }
    return made;
}

bool shapesTheMenu(const DownloadState& state) {
    const RillvaneCore::AllowedActions can = allowed(state);
    return state.isActive() || can.pauseFirst || can.resumeWithAll;
}

} // namespace RillvaneUI::StatusMenuItems
