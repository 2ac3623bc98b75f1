#pragma once

#include "RillvaneCore/FileKind.h"
#include "RillvaneCore/Rules.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The Rules pane's changes to the list of folder rules, and the words of its rows, without drawing. Rules are
// addressed by id only; where two share an id, the first of them is the one meant.
namespace RillvaneUI::RuleEdits {

// A new rule: the match, no folder and no cap.
RillvaneCore::Rule made(RillvaneCore::Rule::Match match, std::string id);
// A fresh id: a random UUID in its 36-character form.
std::string freshId();

// Moves the first rule with the id by `offset` places, exchanging it with the rule there; false, changing nothing,
// when there is no such rule or the place is outside the list.
bool move(RillvaneCore::RuleList& list, std::string_view id, int offset);
// Removes every rule with the id.
void remove(RillvaneCore::RuleList& list, std::string_view id);
// The first rule with the id; a placeholder site rule with that id when there is none.
RillvaneCore::Rule read(const RillvaneCore::RuleList& list, std::string_view id);
// Replaces the first rule with the rule's id; false, changing nothing, when there is none.
bool write(RillvaneCore::RuleList& list, const RillvaneCore::Rule& rule);

// The first text of a row's field: the extensions joined with ", ", the site, or nothing for a kind rule.
std::string fieldText(const RillvaneCore::Rule& rule);
// The rule's number as its row shows it: "1." for the first.
std::string number(std::size_t index);

// The items of the "Add Rule" menu after its "Kind of file" section.
inline constexpr std::string_view extensionsItem = "Files Ending In…";
inline constexpr std::string_view siteItem = "From a Site…";

// The entries of a site rule's connections picker: "As usual" for no cap, then 1, 2, 4 and 8.
struct CapEntry {
    std::string title;
    std::optional<std::int64_t> cap;
};
const std::vector<CapEntry>& capEntries();
// The entry showing a stored cap; absent for a cap that is none of the entries.
std::optional<std::size_t> capEntry(std::optional<std::int64_t> cap);

} // namespace RillvaneUI::RuleEdits
