#include "Marbleth/WhatsNew.h"

#include "Marbleth/Version.h"
#include "MarblethCore/AppIdentity.h"
#include "MarblethCore/Log.h"

#include <exception>
#include <utility>

namespace Marbleth::WhatsNew {
namespace {

struct State {
    std::vector<Release> releases;
    std::optional<std::string> assumedSeen;
    Onboarded onboarded;
    Present present;
};

State& state() {
    static State shared;
    return shared;
}

void show(const std::vector<Release>& selection) {
    if (const Present& present = state().present) {
        present(selection);
    }
}

} // namespace

void configure(std::vector<Release> releases, std::optional<std::string> assumedSeen, Onboarded onboarded,
               Present present) {
    state() = State{std::move(releases), std::move(assumedSeen), std::move(onboarded), std::move(present)};
}

void showIfUpdated() {
    showIfUpdated(System::Defaults::standard(), MarblethCore::AppIdentity::current().version());
}

void showIfUpdated(System::Defaults& defaults, const std::string& runningVersion) {
    std::optional<std::string> lastSeen = defaults.string(seenVersionKey);
    // Recorded before any test, so the marker moves forward even when nothing is shown. A store that can't be
    // written must not stop the launch; the notes are then simply offered again next time.
    try {
        defaults.setString(seenVersionKey, runningVersion);
    } catch (const std::exception& error) {
        std::string description = error.what();
        MarblethCore::Log::lifecycle().error([&] { return "couldn't record the seen version: " + description; });
    }
    const State& current = state();
    if (current.onboarded && !current.onboarded()) {
        return;
    }
    std::optional<std::string> base = lastSeen ? lastSeen : current.assumedSeen;
    if (!base) {
        return;
    }
    std::vector<Release> selection;
    for (const Release& release : current.releases) {
        if (isNewer(release.version, *base) && !isNewer(release.version, runningVersion)) {
            selection.push_back(release);
        }
    }
    if (!selection.empty()) {
        show(selection);
    }
}

void showLatest() {
    const std::vector<Release>& list = state().releases;
    if (list.empty()) {
        return;
    }
    show({list.front()});
}

bool isNewer(std::string_view a, std::string_view b) {
    return Version::compare(a, b) == std::strong_ordering::greater;
}

const std::vector<Release>& releases() {
    return state().releases;
}

void setReleases(std::vector<Release> releases) {
    state().releases = std::move(releases);
}

} // namespace Marbleth::WhatsNew
