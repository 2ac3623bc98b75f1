#pragma once

#include "Marbleth/SettingsStore.h"
#include "Marbleth/SettingsTransfer.h"
#include "RillvaneEngine/Config.h"
#include "System/Defaults.h"
#include "System/Json.h"
#include "System/Url.h"

#include <optional>
#include <string>

namespace RillvaneSettings {

// The application's settings: the engine's Config in the defaults file under "config", with the rule for the
// download folder and the export and import of settings files. Main thread only.
class Settings final : public Marbleth::SettingsStore<RillvaneEngine::Config> {
public:
    static constexpr const char* defaultsKey = "config";

    // Loads the stored settings under `key`; the application's root makes the one it uses with `defaultsKey`.
    Settings(std::string key, System::Defaults& defaults);

    // Where new downloads go when no other folder is chosen: the settings' folder with a leading "~" expanded
    // (System::Paths::expandTilde), else the user's Downloads folder. Whether it exists is not checked.
    System::Url folder() const;
    // The same for a given settings value (as subscribers hear it, before the store holds it).
    static System::Url folder(const RillvaneEngine::Config& config);

    // The export and import of settings files for these settings; an import keeps the onboarding flag.
    Marbleth::SettingsTransfer<RillvaneEngine::Config> transfer();

    // Why the folder or a rule's folder can't be used, as a sentence for the user: each must be absolute once a
    // leading "~" or "~name" is expanded (a name no user has is refused) and hold no NUL byte, which imports need.
    // Absent when all can.
    static std::optional<std::string> folderProblem(const RillvaneEngine::Config& config);
    // Why settings read from a file can't be imported, as a sentence for the user: a folder problem, or what the
    // settings' lenient reading would pass over in silence, a rule it can't read (named by its id and place) or a
    // speed limit that is no speed. `json` is the object they were read from. Absent when they can.
    static std::optional<std::string> importProblem(const RillvaneEngine::Config& config,
                                                    const System::Json::Value& json);

    // Makes imported settings current in one assignment, keeping the current `hasCompletedOnboarding`: importing
    // never brings back or skips the Welcome window.
    void replaceImported(RillvaneEngine::Config imported);
};

namespace Folders {

// The user's Downloads folder from the XDG user directories ($HOME/Downloads when they name none).
std::filesystem::path downloads();

} // namespace Folders

} // namespace RillvaneSettings
