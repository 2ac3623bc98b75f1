/*
 * Matches downloads against an ordered list of user rules to find the one naming a folder and to
 * limit the connections to a host. Typed text and stored JSON are lower-cased before they become a
 * Match, so fitting folds the file name or host and then compares exactly. A Match holds one
 * active payload, chosen by its case, and Rule::fits switches on that case. RuleList puts a
 * download to its rules in turn: the folder question ends at the first fit, while the connection
 * question looks at all of them.
 */
#include "RillvaneCore/Rules.h"

#include "RillvaneCore/FileName.h"
#include "System/Unicode.h"
#include "System/Url.h"

#include <algorithm>
#include <utility>

namespace RillvaneCore {

namespace {

std::string lowerExtension(std::string_view fileName) {
    return System::Unicode::lower(FileName::extension(fileName));
}

// The site itself or any host below it; the site is compared as stored, the host lower-cased.
bool siteFits(std::string_view site, std::optional<std::string_view> host) {
    // Without this check an empty site would equal an empty host and would also fit a host that
    // ends in a dot.
    if (!host || site.empty()) {
        return false;
    }
    const std::string lowered = System::Unicode::lower(*host);
    if (lowered == site) {
        return true;
    }
    // The size test comes first so that the index cannot wrap below zero. The dot keeps the suffix
    // on a label boundary: for "example.com", "cdn.example.com" has '.' at index 15 - 11 - 1 = 3
    // and fits, while "badexample.com" has 'd' at index 2 and does not.
    return lowered.size() > site.size() && lowered.ends_with(site) && lowered[lowered.size() - site.size() - 1] == '.';
}

bool isLetterOrNumber(std::string_view character) {
    const std::u32string points = System::Unicode::codePoints(character);
    if (points.empty()) {
        return false;
    }
    // The first code point decides for the whole character, so a letter followed by combining
    // marks still counts as a letter. Unicode category names begin with L for letters and N for
    // numbers.
    const std::string category = System::Unicode::generalCategory(points.front());
    return !category.empty() && (category.front() == 'L' || category.front() == 'N');
}

} // namespace

// ---- Match ----

Rule::Match::Match(Case which, FileKind kind, std::vector<std::string> extensions, std::string site)
    : case_(which), kind_(kind), extensions_(std::move(extensions)), site_(std::move(site)) {}

Rule::Match Rule::Match::kind(FileKind kind) {
    return Match(Case::kind, kind, {}, {});
}

Rule::Match Rule::Match::extensions(std::vector<std::string> extensions) {
    // The kind is only a filler here, hidden by fileKind(). The defaulted equality compares it all
    // the same, so it has to be one fixed value or equal lists would differ.
    return Match(Case::extensions, FileKind::diskImages, std::move(extensions), {});
}

Rule::Match Rule::Match::site(std::string site) {
    return Match(Case::site, FileKind::diskImages, {}, std::move(site));
}

std::optional<FileKind> Rule::Match::fileKind() const {
    return case_ == Case::kind ? std::optional<FileKind>(kind_) : std::nullopt;
}

// The pointer leads into this match, so it must not be kept beyond the match's life or across an
// assignment to it.
const std::vector<std::string>* Rule::Match::extensionList() const {
    return case_ == Case::extensions ? &extensions_ : nullptr;
}

const std::string* Rule::Match::siteName() const {
    return case_ == Case::site ? &site_ : nullptr;
}

System::Json::Value Rule::Match::toJson() const {
    System::Json::Value object = System::Json::Value::object();
    switch (case_) {
    case Case::kind:
        object["kind"] = kind_.toJson();
        break;
    case Case::extensions:
        object["extensions"] = extensions_;
        break;
    case Case::site:
        object["site"] = site_;
        break;
    }
    return object;
}

Rule::Match Rule::Match::fromJson(const System::Json::Value& value) {
    namespace Json = System::Json;
    const Json::Value& object = Json::asObject(value, "match");
    // The first present member decides, even when a later one would read.
    if (const Json::Value* kind = Json::member(object, "kind")) {
        return Match::kind(FileKind::fromJson(*kind));
    }
    if (const Json::Value* list = Json::member(object, "extensions")) {
        std::vector<std::string> extensions;
        for (const Json::Value& element : Json::asArray(*list, "extensions")) {
            // The factory stores what it is given, so the lower-casing has to happen here; "ZIP"
            // left as it is would not equal the "zip" that fits() takes from a file name.
            extensions.push_back(System::Unicode::lower(Json::asString(element, "extension")));
        }
        return Match::extensions(std::move(extensions));
    }
    if (const Json::Value* site = Json::member(object, "site")) {
        return Match::site(System::Unicode::lower(Json::asString(*site, "site")));
    }
    throw System::DecodingError("No kind, extensions or site");
}

// ---- Rule ----

Rule::Rule(std::string id, Match match, std::optional<std::string> folder, std::optional<std::int64_t> connections)
    : id(std::move(id)), match(std::move(match)), folder(std::move(folder)), connections(connections) {}

bool Rule::fits(std::string_view fileName, std::optional<std::string_view> host) const {
    switch (match.which()) {
    case Match::Case::kind:
        // Each accessor yields a payload exactly in its own case, which is what allows the
        // unchecked dereferences in this switch.
        return match.fileKind()->extensions().contains(lowerExtension(fileName));
    case Match::Case::extensions: {
        const std::vector<std::string>& list = *match.extensionList();
        return std::find(list.begin(), list.end(), lowerExtension(fileName)) != list.end();
    }
    case Match::Case::site:
        return siteFits(*match.siteName(), host);
    }
    return false;
}

std::string Rule::site(std::string_view from) {
    std::string text = System::Unicode::lower(System::Unicode::trimSpaces(from));
    const bool hasScheme = text.find("://") != std::string::npos;
    // A bare "example.com/files" names no scheme, so one is put in front to have the first part
    // read as the host.
    const auto link = System::Url::parse(hasScheme ? text : "https://" + text);
    // Text that gives no host is kept in its trimmed, lower-cased form. The result can be empty,
    // and an empty site fits nothing.
    if (link && link->host() && !link->host()->empty()) {
        text = *link->host();
    }
    if (text.starts_with("www.")) {
        text.erase(0, 4);
    }
    return text;
}

// "ZIP, .tar.gz" gives "zip", "tar" and "gz": a dot separates like a comma or a space, so a double
// extension becomes two entries.
std::vector<std::string> Rule::extensions(std::string_view from) {
    const std::string lowered = System::Unicode::lower(from);
    std::vector<std::string> runs;
    std::string run;
    // By user-perceived character, so a letter keeps its combining marks.
    for (std::string_view character : System::Unicode::graphemes(lowered)) {
        if (isLetterOrNumber(character)) {
            run += character;
        } else if (!run.empty()) {
            runs.push_back(std::move(run));
            // A moved-from string has no specified content, so it is cleared before the next run
            // is collected.
            run.clear();
        }
    }
    // The last run has no separator after it to push it.
    if (!run.empty()) {
        runs.push_back(std::move(run));
    }
    return runs;
}

System::Json::Value Rule::toJson() const {
    System::Json::Value object = System::Json::Value::object();
    object["id"] = id;
    object["match"] = match.toJson();
    // Unset options are left out rather than written as null, and fromJson reads them back as
    // optional members.
    if (folder) {
        object["folder"] = *folder;
    }
    if (connections) {
        object["connections"] = *connections;
    }
    return object;
}

Rule Rule::fromJson(const System::Json::Value& value) {
    namespace Json = System::Json;
    const Json::Value& object = Json::asObject(value, "rule");
    return Rule(Json::requireString(object, "id"), Match::fromJson(Json::require(object, "match")),
                Json::optionalString(object, "folder"), Json::optionalInt64(object, "connections"));
}

// ---- RuleList ----

std::optional<Rule> RuleList::folderRule(std::string_view fileName, std::optional<std::string_view> host) const {
    for (const Rule& rule : rules) {
        // The folder test also means that a fitting rule without one does not block a later rule
        // that has one.
        if (rule.folder && rule.fits(fileName, host)) {
            return rule;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> RuleList::connections(std::optional<std::string_view> host) const {
    if (!host) {
        return std::nullopt;
    }
    std::optional<std::int64_t> smallest;
    for (const Rule& rule : rules) {
        // siteName() is null for kind and extension rules, which is how their caps are ignored.
        const std::string* site = rule.match.siteName();
        if (site && rule.connections && siteFits(*site, host)) {
            // With caps of 8 for "example.com" and 3 for "cdn.example.com", the host
            // "cdn.example.com" gets 3 in either order. The value is not clamped, so a stored zero
            // or negative cap comes out unchanged.
            smallest = smallest ? std::min(*smallest, *rule.connections) : *rule.connections;
        }
    }
    return smallest;
}

} // namespace RillvaneCore
