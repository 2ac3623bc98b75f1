#include "RillvaneShell/RillvaneReport.h"

#include "RillvaneText/Format.h"
#include "System/Paths.h"

#include <utility>
#include <vector>

namespace RillvaneShell::RillvaneReport {

const Marbleth::CrashNote::Wording& wording() {
    static const Marbleth::CrashNote::Wording phrases{"your downloads carry on from the last bytes saved",
                                                      "no links and no file names",
                                                      "your downloads (by number, with their sizes and states)"};
    return phrases;
}

void configure(Marbleth::CrashNote::Notes& notes, Marbleth::CrashNote::Present present,
               const RillvaneEngine::DownloadManager& manager, const RillvaneSettings::Settings& settings) {
    notes.configure(wording(), std::move(present));
    Marbleth::Diagnostics::configure(
        [&manager, &settings](const std::function<void(Marbleth::Diagnostics::Contribution)>& completion) {
            completion(contribution(manager, settings.config()));
        });
}

std::string standardFolder(const std::string& folder, const std::filesystem::path& home) {
    // A folder that names no known user's home is written as it stands.
    return System::Paths::abbreviateTilde(System::Paths::expandTilde(folder).value_or(folder), home);
}

Marbleth::Diagnostics::Contribution contribution(const RillvaneEngine::DownloadManager& manager,
                                                 RillvaneEngine::Config config) {
    if (config.folder) {
        config.folder = standardFolder(*config.folder, System::Paths::home());
    }
    std::string lines;
    for (const RillvaneEngine::DownloadView& download : manager.views()) {
        if (!lines.empty()) {
            lines += '\n';
        }
        lines += summary(download);
    }
    Marbleth::Diagnostics::Contribution made;
    made.status = manager.online() ? "online" : "offline";
    made.sections = {{"Settings", Marbleth::Diagnostics::json(config.toJson()), "json"},
                     {"Downloads", lines.empty() ? "None" : lines, ""}};
    return made;
}

std::string summary(const RillvaneEngine::DownloadView& download) {
    const RillvaneCore::DownloadRecord& record = download.record;
    std::vector<std::string> parts;
    parts.push_back("download " + std::to_string(record.id) + ": " + RillvaneText::Format::stateName(record.state));
    parts.push_back(RillvaneText::Format::progress(record));
    parts.emplace_back(record.resumable ? "resumable" : "one piece");
    if (record.pieces.size() >= 2) {
        parts.push_back(std::to_string(record.pieces.size()) + " pieces");
    }
    if (download.connections > 0) {
        parts.push_back(std::to_string(download.connections) + " connections");
    }
    if (download.speed > 0) {
        parts.push_back(RillvaneText::Format::speed(download.speed));
    }
    if (const std::string* message = record.state.failureMessage()) {
        parts.push_back("\u201C" + *message + "\u201D");
    }
    std::string line;
    for (const std::string& part : parts) {
        line += line.empty() ? part : ", " + part;
    }
    return line;
}

} // namespace RillvaneShell::RillvaneReport
