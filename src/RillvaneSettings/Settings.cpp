#include "RillvaneSettings/Settings.h"

#include "System/Paths.h"

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <exception>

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
    transfer.refusal = importProblem;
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

std::optional<std::string> Settings::importProblem(const RillvaneEngine::Config& config,
                                                   const System::Json::Value& json) {
    if (auto found = folderProblem(config)) {
        return found;
    }
    const std::string lead = "These settings can't be used: ";
    // Stored settings drop a rule they can't read, so that one bad rule never costs the others; a file being
    // imported is refused instead, or the rule would be gone without a word.
    if (const System::Json::Value* rules = System::Json::member(json, "rules"); rules && rules->is_array()) {
        for (std::size_t i = 0; i < rules->size(); ++i) {
            const System::Json::Value& rule = (*rules)[i];
            try {
                RillvaneCore::Rule::fromJson(rule);
            } catch (const std::exception& error) {
                const System::Json::Value* id = rule.is_object() ? System::Json::member(rule, "id") : nullptr;
                const std::string named =
                    id && id->is_string() ? ", \u201c" + id->get_ref<const std::string&>() + "\u201d," : std::string();
                return lead + "rule " + std::to_string(i + 1) + named + " can't be read (" +
                       Marbleth::SettingsTransferSupport::description(error) + ").";
            }
        }
    }
    // Stored settings bring a limit into range; a file's limit that is no speed at all is refused, as the limit
    // command refuses it, rather than taken for the slowest one.
    if (const System::Json::Value* limit = System::Json::member(json, "speedLimit"); limit && limit->is_number()) {
        const double bytes = limit->get<double>();
        if (!(bytes >= 1) || bytes > static_cast<double>(RillvaneEngine::Config::maximumSpeedLimit)) {
            return lead + "the speed limit, " + System::Json::dump(*limit) + ", isn't a speed from 1 to " +
                   std::to_string(RillvaneEngine::Config::maximumSpeedLimit) +
                   " bytes a second; leave it out for no limit.";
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
