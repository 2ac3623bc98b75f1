/*
 * Works out what to show for a checksum and which link to take, from the given text alone and
 * without keeping state between calls.
 */
#include "RillvaneUI/Downloads/SheetState.h"

#include "RillvaneShell/Links.h"

namespace RillvaneUI::SheetState {

Checksum checksum(bool hasChecksum, std::string_view text) {
    Checksum made;
    made.title = hasChecksum ? "Change the checksum" : "Add a checksum";
    made.remove = hasChecksum;
    // Empty text is not parsed, so a blank field gets no error message.
    if (text.empty()) {
        return made;
    }
    made.parsed = RillvaneCore::Checksum::parse(text);
    if (made.parsed) {
        made.status = std::string(made.parsed->algorithm.name());
    } else {
        made.status = "That isn't a checksum Rillvane knows.";
        made.statusRed = true;
    }
    return made;
}

Link link(std::string_view text) {
    auto links = RillvaneShell::Links::find(text);
    if (links.empty()) {
        return {};
    }
    // When the text holds several links, the first one found is used and the others are dropped.
    return {std::move(links.front())};
}

} // namespace RillvaneUI::SheetState
