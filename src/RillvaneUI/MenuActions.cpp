/*
 * Holds one constant table of menu actions and the lookups over it. Small builder functions each
 * fill the fields that one kind of action needs and leave the others null, so a reader of a
 * definition learns from the non-null pointer how the action is carried out. Menus look an entry
 * up by id or title, ask whether it fits a row, and either let it open its window here or act on
 * its slot or member pointer themselves. The table is built at compile time and never changes, so
 * references into it stay valid for the whole run.
 */
#include "RillvaneUI/MenuActions.h"

#include "RillvaneShell/Windows.h"
#include "RillvaneText/Format.h"

#include <algorithm>
#include <array>

namespace RillvaneUI::MenuActions {
namespace {

using Case = RillvaneCore::DownloadState::Case;
using Reply = RillvaneShell::DownloadActions::Reply;

bool pausable(const DownloadRow& row) {
    return row.allowed().pause;
}

// A retry counts as a resume, so the same test serves both `resume` and `tryAgain`, and both of
// those call the same member, `DownloadActions::resume`.
bool resumable(const DownloadRow& row) {
    const RillvaneCore::AllowedActions allowed = row.allowed();
    return allowed.resume || allowed.retry;
}

// A queued download already first in line, or going first anyway, has nowhere to move.
bool nextable(const DownloadRow& row) {
    // A queued row at place 2 that is not prioritized passes; at place 1, or prioritized at any
    // place, it doesn't. Rows in other states are judged by `downloadNext` alone, since the place
    // is looked at only for queued ones.
    return row.allowed().downloadNext && !(row.is(Case::queued) && (row.place == 1 || row.prioritized));
}

bool prioritizable(const DownloadRow& row) {
    return row.allowed().prioritize;
}

// A finished download with its file: what opens and what goes to the trash.
bool openable(const DownloadRow& row) {
    return row.allowed().open;
}

bool relinkable(const DownloadRow& row) {
    return row.allowed().updateLink;
}

// Narrower than `resumable`: only rows waiting because of a limited network match, not those
// waiting for another reason.
bool heldBack(const DownloadRow& row) {
    return row.waiting(RillvaneCore::DownloadState::Wait::limitedNetwork);
}

constexpr QKeyCombination ctrl(Qt::Key key) {
    return QKeyCombination(Qt::ControlModifier, key);
}

// The base of the other builders. The definition keeps a view of the title, not a copy, so the
// text has to outlive the table; string literals do.
constexpr Definition titled(MenuAction id, std::string_view title = {}, char accessKey = 0,
                            QKeyCombination shortcut = {}) {
    Definition made;
    made.id = id;
    made.title = title;
    made.accessKey = accessKey;
    made.shortcut = shortcut;
    return made;
}

// `window` is a plain function pointer, so the lambdas given for it in the table can't capture
// anything; what they need comes in through the `Windows` argument.
constexpr Definition opens(MenuAction id, std::string_view title, char accessKey, QKeyCombination shortcut,
                           void (*window)(RillvaneShell::Windows&)) {
    Definition made = titled(id, title, accessKey, shortcut);
    made.window = window;
    return made;
}

// Only the slot's name is stored, so a misspelt name still compiles. It has to match the slot of
// the receiving widget letter for letter.
constexpr Definition forwarded(MenuAction id, std::string_view title, char accessKey, QKeyCombination shortcut,
                               const char* slot) {
    Definition made = titled(id, title, accessKey, shortcut);
    made.slot = slot;
    return made;
}

// Sets the row test and the call together: `fits` picks the rows, and `each` is what runs for one
// download, given its number. It leaves the access key at 0, which `keyed` can fill in.
constexpr Definition onEach(MenuAction id, std::string_view title, bool (*fits)(const DownloadRow&),
                            Reply (RillvaneShell::DownloadActions::*each)(std::int64_t)) {
    Definition made = titled(id, title);
    made.fits = fits;
    made.each = each;
    return made;
}

constexpr Definition onAll(MenuAction id, std::string_view title, Reply (RillvaneShell::DownloadActions::*all)()) {
    Definition made = titled(id, title);
    made.all = all;
    return made;
}

// For actions with a row test but no single call to make: `each`, `all`, `window` and `slot` stay
// null, so the menu showing the item has to carry it out itself.
constexpr Definition fitting(MenuAction id, std::string_view title, bool (*fits)(const DownloadRow&)) {
    Definition made = titled(id, title);
    made.fits = fits;
    return made;
}

// The definition with an access key, for the kinds above that take none.
constexpr Definition keyed(Definition made, char accessKey) {
    // `made` is a copy, so this changes the definition being built and returns it, still at
    // compile time.
    made.accessKey = accessKey;
    return made;
}

// Ctrl+J is the downloads key of the desktop's browsers; Ctrl+Alt+L locks the screen on most desktops.
constexpr std::array definitions{
    titled(MenuAction::none),
    titled(MenuAction::separator),
    opens(MenuAction::newDownload, "New Download…", 'N', ctrl(Qt::Key_N),
          [](RillvaneShell::Windows& windows) { windows.showAdd({}, std::nullopt); }),
    opens(MenuAction::showDownloads, "Show Downloads", 'D', ctrl(Qt::Key_J),
          [](RillvaneShell::Windows& windows) { windows.showDownloads(std::nullopt); }),
    titled(MenuAction::showDownload),
    titled(MenuAction::close, "Close", 'C', ctrl(Qt::Key_W)),
    titled(MenuAction::quit, "Quit Rillvane", 'Q', ctrl(Qt::Key_Q)),
    forwarded(MenuAction::undo, "Undo", 'U', ctrl(Qt::Key_Z), "undo"),
    forwarded(MenuAction::redo, "Redo", 'R', QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z),
              "redo"),
    forwarded(MenuAction::cut, "Cut", 't', ctrl(Qt::Key_X), "cut"),
    forwarded(MenuAction::copy, "Copy", 'C', ctrl(Qt::Key_C), "copy"),
    forwarded(MenuAction::paste, "Paste", 'P', ctrl(Qt::Key_V), "paste"),
    forwarded(MenuAction::selectAll, "Select All", 'A', ctrl(Qt::Key_A), "selectAll"),
    // The list's own Delete key does the same; here it has none, so that Delete stays with the focused field.
    forwarded(MenuAction::removeFromList, "Remove from List", 'm', {}, "removeSelection"),
    titled(MenuAction::minimize, "Minimize", 'M', ctrl(Qt::Key_M)),
    opens(MenuAction::settings, "Settings…", 'S', ctrl(Qt::Key_Comma),
          [](RillvaneShell::Windows& windows) { windows.showSettings(RillvaneShell::SettingsPane::general); }),
    opens(MenuAction::about, "About Rillvane", 'A', {},
          [](RillvaneShell::Windows& windows) { windows.showSettings(RillvaneShell::SettingsPane::about); }),
    titled(MenuAction::whatsNew, "What's New", 'W'),
    opens(MenuAction::welcome, "Welcome…", 0, {}, [](RillvaneShell::Windows& windows) { windows.showWelcome(); }),
    titled(MenuAction::checkForUpdates, "Check for Updates…"),
    keyed(onAll(MenuAction::pauseAll, "Pause All", &RillvaneShell::DownloadActions::pauseAll), 'P'),
    keyed(onAll(MenuAction::resumeAll, "Resume All", &RillvaneShell::DownloadActions::resumeAll), 'R'),
    keyed(onEach(MenuAction::downloadAnyway, "Download Anyway", heldBack, &RillvaneShell::DownloadActions::resume),
          'w'),
    keyed(onEach(MenuAction::pause, "Pause", pausable, &RillvaneShell::DownloadActions::pause), 'P'),
    keyed(onEach(MenuAction::resume, "Resume", resumable, &RillvaneShell::DownloadActions::resume), 'R'),
    keyed(onEach(MenuAction::tryAgain, "Try Again", resumable, &RillvaneShell::DownloadActions::resume), 'A'),
    keyed(onEach(MenuAction::downloadNext, "Download Next", nextable, &RillvaneShell::DownloadActions::next), 'N'),
    keyed(fitting(MenuAction::prioritize, "Prioritize", prioritizable), 'i'),
    keyed(fitting(MenuAction::open, "Open", openable), 'O'),
    titled(MenuAction::showInFolder, RillvaneText::Format::showInFolder, 'F'),
    titled(MenuAction::copyLink, "Copy Link", 'C'),
    titled(MenuAction::openLink, "Open Link in Browser", 'B'),
    keyed(fitting(MenuAction::updateLink, "Update Link…", relinkable), 'U'),
    keyed(fitting(MenuAction::moveToTrash, "Move to Trash", openable), 'T'),
};

} // namespace

// A linear search over a few dozen entries. The fallback is the first entry, so `none` has to stay
// at the front of the table; with another entry there, an id missing from the table would get that
// entry's title and action.
const Definition& find(MenuAction id) {
    const auto* found = std::ranges::find(definitions, id, &Definition::id);
    return found != definitions.end() ? *found : definitions.front();
}

// The match is exact, including case and the "…" at the end: "Settings" finds nothing, "Settings…"
// does. Several entries have an empty title, and an empty `title` gives the first of them, `none`.
// The title must be the plain one, not the result of `labelled`.
const Definition& byTitle(std::string_view title) {
    const auto* found = std::ranges::find(definitions, title, &Definition::title);
    return found != definitions.end() ? *found : definitions.front();
}

std::string labelled(std::string_view title, char accessKey) {
    std::string made;
    // With no access key the mark counts as already placed, so the loop only doubles ampersands.
    bool marked = accessKey == 0;
    for (const char each : title) {
        // Handled before the access key, so an "&" in the title can't be taken for the marked
        // letter: "A & B" with 'B' becomes "A && &B".
        if (each == '&') {
            made += "&&";
            continue;
        }
        // The comparison minds case and takes the first match: "Cut" with 't' gives "Cu&t", and
        // "Download Anyway" with 'w' gives "Do&wnload Anyway". A key that isn't in the title
        // leaves no mark. Going byte by byte is fine for "…", as no byte of a multi-byte UTF-8
        // character equals an ASCII letter.
        if (!marked && each == accessKey) {
            made += '&';
            marked = true;
        }
        made += each;
    }
    return made;
}

bool openWindow(MenuAction id, RillvaneShell::Windows& windows) {
    const Definition& definition = find(id);
    // False tells the caller that the action is still to be done some other way; an id without a
    // table entry ends here too, through the empty definition.
    if (definition.window == nullptr) {
        return false;
    }
    definition.window(windows);
    return true;
}

bool fits(MenuAction id, const DownloadRow& row) {
    const Definition& definition = find(id);
    // The null test comes first because calling a null function pointer is undefined. Row-blind
    // actions, `none` and `separator` therefore fit every row.
    return definition.fits == nullptr || definition.fits(row);
}

} // namespace RillvaneUI::MenuActions
