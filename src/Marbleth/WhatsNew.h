#pragma once

#include "System/Defaults.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Decides when to show the notes on what changed in a new version, and which: at every launch it records the
// running version under "whatsNewSeenVersion" in the user defaults, and after an update it presents the releases
// that came out since the version last seen. The application supplies the notes and the way to show them. Main
// thread only; the state takes no lock.
namespace Marbleth::WhatsNew {

struct Feature {
    struct Button {
        std::string title;
        std::function<void()> perform;
    };

    std::string id; // unique within the list shown
    std::string symbol;
    std::string title;
    std::string detail;
    // Asked each time the feature's row is built; text it returns is shown as a badge beside the title.
    std::function<std::optional<std::string>()> badge;
    std::optional<Button> button;
};

struct Release {
    std::string version; // dot-separated numbers
    std::vector<Feature> features;
};

using Present = std::function<void(const std::vector<Release>&)>;
using Onboarded = std::function<bool()>;

// The user-defaults key of the version of the most recent launch.
inline constexpr std::string_view seenVersionKey = "whatsNewSeenVersion";

// Replaces the releases (newest first), the version taken as last seen when none is recorded, the question whether
// the first-run introduction is done, and the action that shows releases. An empty `onboarded` counts as done and
// an empty `present` does nothing. Called once at launch.
void configure(std::vector<Release> releases, std::optional<std::string> assumedSeen, Onboarded onboarded,
               Present present);

// Records the running version and, after an update, presents the releases newer than the last seen version and
// not newer than the running one, in list order. Nothing is presented on a first launch, before onboarding is done,
// or when nothing qualifies.
void showIfUpdated();
// The same over the given store and running version.
void showIfUpdated(System::Defaults& defaults, const std::string& runningVersion);

// Presents the first release of the list; nothing when the list is empty.
void showLatest();

// Whether version `a` is later than version `b`, number by number (see Version::compare).
bool isNewer(std::string_view a, std::string_view b);

const std::vector<Release>& releases();
void setReleases(std::vector<Release> releases);

} // namespace Marbleth::WhatsNew
