#include "RillvaneSettings/Settings.h"

#include "System/Paths.h"

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <algorithm>

namespace RillvaneSettings {

Settings::Settings(std::string key, System::Defaults& defaults) : SettingsStore(std::move(key), defaults) {}

System::Url Settings::folder() const {
    return folder(config());
}

System::Url Settings::folder(const RillvaneEngine::Config& config) {
    const std::optional<std::string>& chosen = config.folder;
    if (!chosen) {
        return System::Url::file(Folders::downloads(), true);
    }
    // A folder of an unknown user's home (from a settings file edited by hand) is no folder: the Downloads folder
    // stands in rather than a path relative to wherever the application runs.
    const std::optional<std::filesystem::path> expanded = System::Paths::expandTilde(*chosen);
    return System::Url::file(expanded ? *expanded : Folders::downloads(), true);
}

Marbleth::SettingsTransfer<RillvaneEngine::Config> Settings::transfer() {
    Marbleth::SettingsTransfer<RillvaneEngine::Config> transfer(
        [this] { return config(); }, [this](RillvaneEngine::Config imported) { replaceImported(std::move(imported)); },
        "the settings");
    transfer.refusal = folderProblem;
    return transfer;
}

std::optional<std::string> Settings::folderProblem(const RillvaneEngine::Config& config) {
    // A relative folder would be taken from wherever the application happens to run; a link (a file:// URL, as
    // a file manager copies a folder) is no path at all.
    const auto problem = [](const std::optional<std::string>& folder,
                            const std::string& whose) -> std::optional<std::string> {
        const std::string lead = "These settings can't be used: " + whose;
        // The system would end the path at a NUL byte, after ".." had been taken against the rest.
        if (folder && folder->find('\0') != std::string::npos) {
            return lead + " holds a NUL byte, which no path can.";
        }
        if (!folder) {
            return std::nullopt;
        }
        const std::optional<std::filesystem::path> expanded = System::Paths::expandTilde(*folder);
        if (expanded && expanded->is_absolute()) {
            return std::nullopt;
        }
        if (folder->empty()) {
            return lead + " is empty.";
        }
        const std::string quoted = "\u201c" + *folder + "\u201d";
        if (folder->find("://") != std::string::npos) {
            std::string sentence = lead + " is a link, " + quoted + ", where a folder's path belongs";
            const std::optional<System::Url> link = System::Url::parse(*folder);
            if (link && link->isFile() && !link->filePath().empty()) {
                sentence += " (" + link->filePath().string() + ")";
            }
            return sentence + ".";
        }
        return lead + ", " + quoted + ", isn't a full path: it starts with neither / nor ~ and a known user.";
    };
    if (auto found = problem(config.folder, "the download folder")) {
        return found;
    }
    for (std::size_t i = 0; i < config.rules.rules.size(); ++i) {
        if (auto found = problem(config.rules.rules[i].folder, "the folder of rule " + std::to_string(i + 1))) {
            return found;
        }
    }
    return std::nullopt;
}

void Settings::replaceImported(RillvaneEngine::Config imported) {
    imported.hasCompletedOnboarding = config().hasCompletedOnboarding;
    setConfig(std::move(imported));
}

namespace Folders {

std::filesystem::path downloads() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) {
        return System::Paths::home() / "Downloads";
    }
    QByteArray bytes = QFile::encodeName(folder);
    return std::filesystem::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

} // namespace Folders
} // namespace RillvaneSettings
