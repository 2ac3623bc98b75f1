/*
 * Turns a link's text into an action word and query items, checks them, then opens the window the
 * action names. `parse` does the splitting for both `refusal` and `open`, and the `add` helper
 * gets its web links from `addLinks`, which `refusal` also uses to see whether there are any.
 * `open` asks `refusal` first, so a refused link touches no window. No parsed state is kept
 * between calls: each parses the link afresh, and only the two references given at construction
 * last.
 */
#include "RillvaneShell/LinkScheme.h"

#include "RillvaneShell/Links.h"
#include "System/Unicode.h"

#include <algorithm>
#include <array>
#include <utility>

namespace RillvaneShell {
namespace {

// The value is absent when the piece has no "=": "pane" has none, while "pane=" has an empty one.
struct Item {
    std::string name;
    std::optional<std::string> value;
};

struct Parts {
    std::string action;
    std::vector<Item> items;
};

// The query's items with their escapes decoded. An escape that is no escape stays as written, and bytes that are
// not UTF-8 stay bytes, which link finding keeps as the escapes they came as ("caf%E9"): a link is never lost for
// its spelling.
std::vector<Item> queryItems(std::string_view query) {
    std::vector<Item> items;
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        const std::size_t equals = piece.find('=');
        Item item{System::percentDecodeLenient(piece.substr(0, equals)), std::nullopt};
        if (equals != std::string_view::npos) {
            item.value = System::percentDecodeLenient(piece.substr(equals + 1));
        }
        items.push_back(std::move(item));
        if (amp == std::string_view::npos) {
            return items;
        }
        query.remove_prefix(amp + 1);
    }
}

Parts parse(std::string_view link) {
    std::string_view rest = link.substr(LinkScheme::scheme.size() + 1);
    // The fragment goes first, so a "?" after the "#" starts no query. A "#" meant for a link in
    // the query has to come as "%23".
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        rest = rest.substr(0, hash);
    }
    std::optional<std::string_view> query;
    if (const std::size_t mark = rest.find('?'); mark != std::string_view::npos) {
        query = rest.substr(mark + 1);
        rest = rest.substr(0, mark);
    }
    std::string_view host;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // User information and port are dropped from the host: "me@add:80" leaves "add".
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            authority.remove_prefix(at + 1);
        }
        host = authority.substr(0, authority.find(':'));
    }
    std::string action;
    if (!host.empty()) {
        action = System::percentDecode(host).value_or(std::string(host));
    } else {
        std::string_view path = rest;
        while (path.starts_with('/')) {
            path.remove_prefix(1);
        }
        while (path.ends_with('/')) {
            path.remove_suffix(1);
        }
        action = System::percentDecode(path).value_or(std::string(path));
    }
    Parts parts;
    parts.action = System::Unicode::lower(action);
    if (query) {
        parts.items = queryItems(*query);
    }
    return parts;
}

// The earliest of repeated items wins. The pointer leads into `items` and is good only while that
// vector lives unchanged.
const Item* first(const std::vector<Item>& items, std::string_view name) {
    for (const Item& item : items) {
        if (item.name == name) {
            return &item;
        }
    }
    return nullptr;
}

constexpr std::string_view noWebLink =
    "That rillvane link holds no http or https link to download: rillvane://add?url=<link>";

// Matches exactly, relying on `parse` having lowered the action. A word added here also needs its
// branch in `open` and its place in the sentence in `refusal`.
bool isKnown(std::string_view action) {
    constexpr std::array<std::string_view, 6> known{"add", "show", "downloads", "settings", "welcome", "whats-new"};
    return std::ranges::find(known, action) != known.end();
}

// Every "url" item counts, not just the first. Repeats are dropped within one value only, so two
// items with the same link give it twice.
std::vector<System::Url> addLinks(const std::vector<Item>& items) {
    std::vector<System::Url> links;
    for (const Item& item : items) {
        if (item.name == "url" && item.value) {
            // The value is one link, whole: its escaped spaces came decoded, and are escaped again rather than end it.
            const std::optional<std::string> whole = Links::wholeLink(*item.value);
            for (System::Url& found : Links::find(whole ? *whole : *item.value)) {
                links.push_back(std::move(found));
            }
        }
    }
    return links;
}

std::optional<std::string> add(const std::vector<Item>& items, Windows& windows) {
    std::vector<System::Url> links = addLinks(items);
    std::optional<System::Url> referrer;
    // A referrer that doesn't parse is left out, and the links are still shown.
    if (const Item* given = first(items, "referrer"); given && given->value) {
        referrer = System::Url::parse(*given->value);
    }
    if (links.empty()) {
        return std::string(noWebLink);
    }
    windows.showAdd(links, referrer);
    return std::nullopt;
}

// The pane of the case name written exactly so, letter case included; the general pane for any other text.
SettingsPane paneOf(const Item* given) {
    if (given != nullptr && given->value) {
        return paneNamed(*given->value).value_or(SettingsPane::general);
    }
    return SettingsPane::general;
}

} // namespace

// The length is compared first, so the colon's index is inside the text; "rillvane" alone is no
// link.
bool LinkScheme::isSchemeLink(std::string_view text) {
    // Schemes are case-blind: "RILLVANE:" is the same scheme.
    return text.size() > scheme.size() && text[scheme.size()] == ':' &&
           System::Unicode::lower(text.substr(0, scheme.size())) == scheme;
}

LinkScheme::LinkScheme(Windows& windows, const Marbleth::WhatsNew::Notes& whatsNew)
    : windows_(windows), whatsNew_(whatsNew) {}

// The scheme is checked before `parse`, which depends on it.
std::optional<std::string> LinkScheme::refusal(std::string_view link) {
    if (!isSchemeLink(link)) {
        return "That isn't a rillvane link: they begin rillvane://";
    }
    const Parts parts = parse(link);
    if (!isKnown(parts.action)) {
        return "Rillvane doesn't know the link rillvane://" + parts.action +
               ": it knows add, show, downloads, settings, welcome and whats-new.";
    }
    if (parts.action == "add" && addLinks(parts.items).empty()) {
        return std::string(noWebLink);
    }
    // A pane asked for by name must be one, as the settings word's pane must.
    if (const Item* pane = first(parts.items, "pane"); parts.action == "settings" && pane != nullptr && pane->value &&
                                                       !pane->value->empty() &&
                                                       !paneNamed(System::Unicode::lower(*pane->value))) {
        return "There's no settings pane \"" + *pane->value + "\": give general, files, rules, connections or about.";
    }
    return std::nullopt;
}

// Past this check the action is one of the six known words, so the branches below need no
// fallback.
std::optional<std::string> LinkScheme::open(std::string_view link) const {
    if (auto refused = refusal(link)) {
        return refused;
    }
    const Parts parts = parse(link);
    if (parts.action == "add") {
        return add(parts.items, windows_);
    }
    if (parts.action == "show" || parts.action == "downloads") {
        windows_.showDownloads(std::nullopt);
    } else if (parts.action == "settings") {
        windows_.showSettings(paneOf(first(parts.items, "pane")));
    } else if (parts.action == "welcome") {
        windows_.showWelcome();
    } else if (parts.action == "whats-new") {
        whatsNew_.showLatest();
    }
    return std::nullopt;
}

} // namespace RillvaneShell
