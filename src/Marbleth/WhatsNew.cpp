#include "Marbleth/WhatsNew.h"

#include "Marbleth/Version.h"
#include "MarblethCore/Log.h"

#include <exception>
#include <utility>

namespace Marbleth::WhatsNew {

void Notes::configure(std::vector<Release> releases, std::optional<std::string> assumedSeen, Onboarded onboarded,
                      Present present) {
    releases_ = std::move(releases);
    assumedSeen_ = std::move(assumedSeen);
    onboarded_ = std::move(onboarded);
    present_ = std::move(present);
}

void Notes::show(const std::vector<Release>& selection) const {
    if (present_) {
        present_(selection);
    }
}

void Notes::showIfUpdated(System::Defaults& defaults, const std::string& runningVersion) const {
    std::optional<std::string> lastSeen = defaults.string(seenVersionKey);
    // Recorded before any test, so the marker moves forward even when nothing is shown. A store that can't be
    // written must not stop the launch; the notes are then simply offered again next time.
    try {
        defaults.setString(seenVersionKey, runningVersion);
    } catch (const std::exception& error) {
        std::string description = error.what();
        MarblethCore::Log::lifecycle().error([&] { return "couldn't record the seen version: " + description; });
    }
    if (onboarded_ && !onboarded_()) {
        return;
    }
    std::optional<std::string> base = lastSeen ? lastSeen : assumedSeen_;
    if (!base) {
        return;
    }
    std::vector<Release> selection;
    for (const Release& release : releases_) {
        if (isNewer(release.version, *base) && !isNewer(release.version, runningVersion)) {
            selection.push_back(release);
        }
    }
    if (!selection.empty()) {
        show(selection);
    }
}

void Notes::showLatest() const {
    if (releases_.empty()) {
        return;
    }
    show({releases_.front()});
}

bool isNewer(std::string_view a, std::string_view b) {
    return Version::compare(a, b) == std::strong_ordering::greater;
}

} // namespace Marbleth::WhatsNew
