#pragma once

#include "System/Defaults.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Decides when to show the notes on what changed in a new version, and which: at every launch it records the
// running version under "whatsNewSeenVersion" in the defaults file, and after an update it presents the releases
// that came out since the version last seen. The application supplies the notes and the way to show them. Main
// thread only; the notes take no lock.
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

// The defaults file's key of the version of the most recent launch.
inline constexpr std::string_view seenVersionKey = "whatsNewSeenVersion";

// The notes of one application: its releases (newest first), the version taken as last seen when none is recorded,
// the question whether the first-run introduction is done, and the action that shows releases. Made empty (no
// releases, onboarding counted as done, presenting does nothing); the application's root holds the one it uses.
class Notes {
public:
    // Replaces all four, once at launch. An empty `onboarded` counts as done and an empty `present` does nothing.
    void configure(std::vector<Release> releases, std::optional<std::string> assumedSeen, Onboarded onboarded,
                   Present present);

    // Records the running version in `defaults` and, after an update, presents the releases newer than the last
    // seen version and not newer than the running one, in list order. Nothing is presented on a first launch,
    // before onboarding is done, or when nothing qualifies.
    void showIfUpdated(System::Defaults& defaults, const std::string& runningVersion) const;

    // Presents the first release of the list; nothing when the list is empty.
    void showLatest() const;

    const std::vector<Release>& releases() const { return releases_; }

private:
    void show(const std::vector<Release>& selection) const;

    std::vector<Release> releases_;
    std::optional<std::string> assumedSeen_;
    Onboarded onboarded_;
    Present present_;
};

// Whether version `a` is later than version `b`, number by number (see Version::compare).
bool isNewer(std::string_view a, std::string_view b);

} // namespace Marbleth::WhatsNew
