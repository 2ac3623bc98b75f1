/*
 * Words a folder rule's match as a phrase that fits into a longer sentence. The match's case
 * decides which of its values is read, and an extension list is first joined into one piece of
 * text.
 */
#include "RillvaneUI/RuleText.h"

#include "System/Unicode.h"

#include <cstddef>
#include <vector>

namespace RillvaneUI::RuleText {

namespace {

// ".zip", ".zip or .rar", ".zip, .rar or .7z": no comma before "or".
std::string joined(const std::vector<std::string>& extensions) {
    if (extensions.empty()) {
        return "\u2026";
    }
    std::string text;
    for (std::size_t index = 0; index < extensions.size(); ++index) {
        if (index > 0) {
            // For three extensions, index 1 gets ", " and index 2, the last, gets " or "; for two,
            // index 1 is already the last.
            text += index + 1 == extensions.size() ? " or " : ", ";
        }
        text += "." + extensions[index];
    }
    return text;
}

} // namespace

std::string subject(const RillvaneCore::Rule& rule) {
    using Case = RillvaneCore::Rule::Match::Case;
    const RillvaneCore::Rule::Match& match = rule.match;
    // Each accessor is dereferenced without a check, so it may be read only under its own case.
    switch (match.which()) {
    case Case::kind:
        return System::Unicode::lower(match.fileKind()->name());
    case Case::extensions:
        return "files ending in " + joined(*match.extensionList());
    case Case::site:
        return match.siteName()->empty() ? "a site" : *match.siteName();
    }
    // Reached only by a value that none of the cases names, so the function still returns text.
    return "a site";
}

} // namespace RillvaneUI::RuleText
