#include "RillvaneSettings/Settings.h"

#include "System/Paths.h"

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace Rillvane {

Settings::Settings(std::string key, System::Defaults& defaults) : SettingsStore(std::move(key), defaults) {}

System::Url Settings::folder() const {
    return folder(config());
}

System::Url Settings::folder(const RillvaneEngine::Config& config) {
    const std::optional<std::string>& chosen = config.folder;
    if (!chosen) {
        return System::Url::file(Folders::downloads(), true);
    }
    return System::Url::file(Folders::expandingTilde(*chosen), true);
}

Marbleth::SettingsTransfer<RillvaneEngine::Config> Settings::transfer() {
    Marbleth::SettingsTransfer<RillvaneEngine::Config> transfer(
        [this] { return config(); }, [this](RillvaneEngine::Config imported) { replaceImported(std::move(imported)); },
        "the settings");
    transfer.admits = foldersAreUsable;
    return transfer;
}

bool Settings::foldersAreUsable(const RillvaneEngine::Config& config) {
    // A relative folder would be taken from wherever the application happens to run.
    auto absolute = [](const std::optional<std::string>& folder) {
        return !folder || (folder->find('\0') == std::string::npos && Folders::expandingTilde(*folder).is_absolute());
    };
    return absolute(config.folder) && std::ranges::all_of(config.rules.rules, [&](const RillvaneCore::Rule& rule) {
               return absolute(rule.folder);
           });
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

namespace {

std::optional<std::filesystem::path> homeOf(const std::string& user) {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

} // namespace

std::filesystem::path expandingTilde(const std::string& path) {
    if (path.empty() || path.front() != '~') {
        return path;
    }
    std::size_t slash = path.find('/');
    std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    std::optional<std::filesystem::path> home;
    if (user.empty()) {
        home = System::Paths::home();
    } else if (user.find('\0') == std::string::npos) {
        home = homeOf(user);
    }
    if (!home) {
        return path;
    }
    return rest.empty() ? *home : *home / rest;
}

std::string abbreviatingTilde(const std::filesystem::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    std::string home = System::Paths::home().string();
    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    if (home.empty() || home == "/" || text.compare(0, home.size(), home) != 0) {
        return text;
    }
    if (text.size() == home.size()) {
        return "~";
    }
    if (text[home.size()] != '/') {
        return text;
    }
    return "~" + text.substr(home.size());
}

} // namespace Folders
} // namespace Rillvane
