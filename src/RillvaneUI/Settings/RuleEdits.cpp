/*
 * Edits a rule list in place and turns rules into the texts and picker entries a row shows.
 * Moving, reading and writing share one linear search, so they agree on which rule an id means.
 * Callers hold ids rather than positions, which shift as rules are moved or removed.
 */
#include "RillvaneUI/Settings/RuleEdits.h"

#include <QUuid>
#include <algorithm>
#include <utility>

namespace RillvaneUI::RuleEdits {

using RillvaneCore::Rule;
using RillvaneCore::RuleList;

Rule made(Rule::Match match, std::string id) {
    return Rule(std::move(id), std::move(match));
}

std::string freshId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

namespace {

std::optional<std::size_t> firstWith(const RuleList& list, std::string_view id) {
    for (std::size_t i = 0; i < list.rules.size(); ++i) {
        if (list.rules[i].id == id) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace

bool move(RuleList& list, std::string_view id, int offset) {
    const std::optional<std::size_t> from = firstWith(list, id);
    if (!from) {
        return false;
    }
    // Signed and widened before the range check: the first rule moved by -1 gives -1, which is
    // refused, where an unsigned sum would wrap round.
    const long long to = static_cast<long long>(*from) + offset;
    if (to < 0 || to >= static_cast<long long>(list.rules.size())) {
        return false;
    }
    // An exchange, not a shift: moving A by 2 in A, B, C gives C, B, A.
    std::swap(list.rules[*from], list.rules[static_cast<std::size_t>(to)]);
    return true;
}

void remove(RuleList& list, std::string_view id) {
    std::erase_if(list.rules, [&](const Rule& rule) { return rule.id == id; });
}

Rule read(const RuleList& list, std::string_view id) {
    if (const std::optional<std::size_t> at = firstWith(list, id)) {
        return list.rules[*at];
    }
    // A caller gets a rule even after its removal; write() refuses an id that is gone, so the
    // placeholder isn't added to the list.
    return Rule(std::string(id), Rule::Match::site(""));
}

bool write(RuleList& list, const Rule& rule) {
    const std::optional<std::size_t> at = firstWith(list, rule.id);
    if (!at) {
        return false;
    }
    list.rules[*at] = rule;
    return true;
}

std::string fieldText(const Rule& rule) {
    if (const std::vector<std::string>* extensions = rule.match.extensionList()) {
        std::string text;
        for (const std::string& extension : *extensions) {
            text += text.empty() ? extension : ", " + extension;
        }
        return text;
    }
    if (const std::string* site = rule.match.siteName()) {
        return *site;
    }
    return {};
}

std::string number(std::size_t index) {
    return std::to_string(index + 1) + ".";
}

const std::vector<CapEntry>& capEntries() {
    // Built once and kept for the life of the program, so callers may hold the reference.
    static const std::vector<CapEntry> entries{{"As usual", std::nullopt}, {"1", 1}, {"2", 2}, {"4", 4}, {"8", 8}};
    return entries;
}

std::optional<std::size_t> capEntry(std::optional<std::int64_t> cap) {
    const std::vector<CapEntry>& entries = capEntries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].cap == cap) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace RillvaneUI::RuleEdits
