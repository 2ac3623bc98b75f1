#include "RillvaneShell/RillvaneReport.h"

#include "RillvaneText/Format.h"
#include "System/Paths.h"

#include <algorithm>
#include <cctype>
#include <exception>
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
               RillvaneEngine::DownloadViews downloads, const RillvaneSettings::Settings& settings) {
    notes.configure(wording(), std::move(present));
    Marbleth::Diagnostics::configure(
        [downloads, &settings](const std::function<void(Marbleth::Diagnostics::Contribution)>& completion) {
            completion(contribution(downloads, settings.config()));
        });
}

namespace {

// Whether the byte may continue a word: a letter or digit, "_", or a byte of a character beyond ASCII.
bool wordByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return std::isalnum(byte) != 0 || c == '_' || byte >= 0x80;
}

// The text with every occurrence of each of the texts replaced by the marker, the longest first so that a path goes
// whole before a name inside it; `alone` takes only those that stand as a word of their own. Texts of fewer than
// three bytes are left.
std::string replacing(std::string text, std::vector<std::string> all, bool alone) {
    std::sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    const std::string marker(Marbleth::Diagnostics::removedMarker);
    for (const std::string& one : all) {
        if (one.size() < 3) { // "~", "/", or a name that would take words with it
            continue;
        }
        std::size_t from = 0;
        while ((from = text.find(one, from)) != std::string::npos) {
            const std::size_t end = from + one.size();
            const bool word = (from == 0 || !wordByte(text[from - 1])) && (end == text.size() || !wordByte(text[end]));
            if (alone && !word) {
                from = end;
                continue;
            }
            text.replace(from, one.size(), marker);
            from += marker.size();
        }
    }
    return text;
}

// The names of a folder's own folders: below the home folder when it lies in it, else below the top folder.
void addFolderNames(const std::filesystem::path& folder, const std::filesystem::path& home,
                    std::vector<std::string>& names) {
    const std::string shown = System::Paths::abbreviateTilde(folder, home);
    std::filesystem::path own;
    if (shown.starts_with("~/")) {
        own = shown.substr(2);
    } else if (shown != "~") {
        const std::filesystem::path relative = folder.relative_path();
        own = relative.empty() ? relative : relative.lexically_relative(*relative.begin());
    }
    for (const std::filesystem::path& part : own) {
        if (part != "." && part != "..") {
            names.push_back(part.string());
        }
    }
}

} // namespace

std::string withoutNames(const std::string& reason, const RillvaneCore::DownloadRecord& record,
                         const std::filesystem::path& home) {
    std::vector<std::string> whole;
    std::vector<std::string> names;
    for (const System::Url* link :
         {&record.url, record.finalURL ? &*record.finalURL : nullptr, record.referrer ? &*record.referrer : nullptr}) {
        if (link) {
            whole.push_back(link->absoluteString());
            if (link->host()) {
                names.push_back(*link->host());
            }
        }
    }
    for (const System::Url* path :
         {&record.folder, record.partial ? &*record.partial : nullptr, record.file ? &*record.file : nullptr}) {
        if (!path || !path->isFile()) {
            continue;
        }
        std::string written = path->filePath().string();
        while (written.size() > 1 && written.back() == '/') {
            written.pop_back();
        }
        const std::filesystem::path local(written);
        whole.push_back(written);
        whole.push_back(System::Paths::abbreviateTilde(local, home));
        const bool isFolder = path == &record.folder;
        if (!isFolder) {
            names.push_back(local.filename().string());
        }
        addFolderNames(isFolder ? local : local.parent_path(), home, names);
    }
    if (record.name) {
        names.push_back(*record.name);
    }
    names.push_back(record.displayName());
    // Its own links and paths first, exactly where they stand; then any other as the log loses them.
    std::string text = replacing(reason, whole, false);
    text = Marbleth::Diagnostics::withoutLinksAndPaths(text, home);
    text = replacing(std::move(text), names, true);
    // A folder taken out before the file in it leaves one path in two parts: one marker stands for it.
    const std::string marker(Marbleth::Diagnostics::removedMarker);
    const std::string joined = marker + "/" + marker;
    for (std::size_t at = text.find(joined); at != std::string::npos; at = text.find(joined, at)) {
        text.replace(at, joined.size(), marker);
    }
    return text;
}

std::string standardFolder(const std::string& folder, const std::filesystem::path& home) {
    // A folder that names no known user's home is written as it stands.
    return System::Paths::abbreviateTilde(System::Paths::expandTilde(folder).value_or(folder), home);
}

Marbleth::Diagnostics::Contribution contribution(const RillvaneEngine::DownloadViews& downloads,
                                                 RillvaneEngine::Config config) {
    if (config.folder) {
        config.folder = standardFolder(*config.folder, System::Paths::home());
    }
    std::string lines;
    for (const RillvaneEngine::DownloadView& download : downloads.all()) {
        if (!lines.empty()) {
            lines += '\n';
        }
        lines += summary(download);
    }
    Marbleth::Diagnostics::Contribution made;
    made.status = downloads.online() ? "online" : "offline";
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
        std::filesystem::path home;
        try {
            home = System::Paths::home();
        } catch (const std::exception&) {
            // Without a home folder the download's own names still go.
        }
        parts.push_back("\u201C" + withoutNames(*message, record, home) + "\u201D");
    }
    std::string line;
    for (const std::string& part : parts) {
        line += line.empty() ? part : ", " + part;
    }
    return line;
}

} // namespace RillvaneShell::RillvaneReport
