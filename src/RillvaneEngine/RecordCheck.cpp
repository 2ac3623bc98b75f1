#include "RillvaneEngine/RecordCheck.h"

#include "RillvaneCore/FileName.h"
#include "RillvaneEngine/Download.h"
#include "RillvaneEngine/Log.h"
#include "System/LocalPath.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;

namespace {

std::size_t length(const System::Url& url) {
    return url.absoluteString().size();
}
std::size_t length(const std::string& text) {
    return text.size();
}

bool plain(const std::filesystem::path& path) {
    return std::ranges::none_of(path, [](const std::filesystem::path& part) { return part == "." || part == ".."; });
}

// Gives the later of two records with one id the first id no record has, so that commands and saves reach each.
void renumberDuplicates(std::vector<std::shared_ptr<DownloadRecord>>& records) {
    std::unordered_set<std::int64_t> all;
    all.reserve(records.size());
    std::int64_t largest = 0;
    for (const auto& record : records) {
        all.insert(record->id);
        largest = std::max(largest, record->id);
    }
    if (all.size() == records.size()) {
        return;
    }
    std::int64_t candidate = largest < std::numeric_limits<std::int64_t>::max() ? largest + 1 : 1;
    std::unordered_set<std::int64_t> seen;
    seen.reserve(records.size());
    for (auto& record : records) {
        if (seen.insert(record->id).second) {
            continue;
        }
        while (all.contains(candidate)) {
            ++candidate;
        }
        const std::int64_t was = record->id;
        record->id = candidate;
        all.insert(candidate);
        seen.insert(candidate);
        Log::files()([&] {
            return "download " + std::to_string(was) +
                   " is in the saved downloads twice: the second one is now download " + std::to_string(candidate);
        });
    }
}

} // namespace

std::optional<std::string> RecordCheck::exceeded(const DownloadRecord& record) {
    std::optional<std::string> found;
    const auto check = [&](std::string_view what, const auto& value, std::size_t bound) {
        if (!found && value && length(*value) > bound) {
            found = "download " + std::to_string(record.id) + "'s " + std::string(what) + " is longer than " +
                    std::to_string(bound) + " bytes";
        }
    };
    const auto present = [](const auto& value) { return &value; };
    check("name", record.name, name);
    check("link", present(record.url), link);
    check("final link", record.finalURL, link);
    check("referrer", record.referrer, link);
    check("folder", present(record.folder), link);
    check("unfinished file", record.partial, link);
    check("file", record.file, link);
    if (record.checksum) {
        check("checksum", present(record.checksum->hex), digest);
    }
    if (record.checksumResult) {
        if (const std::string* differing = record.checksumResult->differingDigest()) {
            check("checksum result", differing, digest);
        }
    }
    if (record.validators) {
        check("entity tag", record.validators->etag, validator);
        check("modification date", record.validators->lastModified, validator);
    }
    check("failure", record.state.failureMessage(), text);
    check("rule", record.rule, text);
    return found;
}

std::optional<std::string> RecordCheck::unsound(const DownloadRecord& record) {
    // Texts past what this program writes first: a name of 100 MB isn't walked for its slashes.
    if (auto past = exceeded(record)) {
        return past;
    }
    // Every piece holds a byte of the file at least (an empty file has one piece of none): a list of more is no
    // plan this program made, and would weigh on every save.
    if (record.size && *record.size >= 0 &&
        record.pieces.size() > static_cast<std::uint64_t>(std::max<std::int64_t>(*record.size, 1))) {
        return "download " + std::to_string(record.id) + " has more pieces (" + std::to_string(record.pieces.size()) +
               ") than its size of " + std::to_string(*record.size) + " bytes can hold";
    }
    return outsideItsFolder(record);
}

std::optional<std::string> RecordCheck::outsideItsFolder(const DownloadRecord& record) {
    const auto label = [&] { return "download " + std::to_string(record.id); };
    if (record.name && (record.name->empty() || *record.name == "." || *record.name == ".." ||
                        record.name->find('/') != std::string::npos || record.name->find('\0') != std::string::npos)) {
        return label() + "'s name is a path";
    }
    if (!folder_ || !(*folder_ == record.folder)) {
        folder_ = record.folder;
        folderPath_.reset();
        if (auto folder = System::localPath(record.folder); folder && folder->is_absolute() && plain(*folder)) {
            std::string text = folder->string();
            while (text.size() > 1 && text.back() == '/') {
                text.pop_back();
            }
            folderPath_ = std::move(text);
        }
    }
    if (!folderPath_) {
        return label() + "'s folder isn't a plain absolute path";
    }
    const std::string& folderText = *folderPath_;
    auto inside = [&](const std::optional<System::Url>& file) {
        if (!file) {
            return true;
        }
        auto path = System::localPath(*file);
        if (!path) {
            return false;
        }
        // Most often the folder's text, "/" and a plain name, which needs no walk of the path's parts: a long list
        // is read faster for it.
        const std::string& text = path->native();
        if (folderText.size() > 1 && text.size() > folderText.size() + 1 && text.starts_with(folderText) &&
            text[folderText.size()] == '/') {
            const std::string_view name = std::string_view(text).substr(folderText.size() + 1);
            if (name != "." && name != ".." && name.find('/') == std::string_view::npos) {
                return true;
            }
        }
        return plain(*path) && path->has_filename() && path->parent_path().string() == folderText;
    };
    if (!inside(record.partial)) {
        return label() + "'s unfinished file isn't in its folder";
    }
    if (!inside(record.file)) {
        return label() + "'s file isn't in its folder";
    }
    return std::nullopt;
}

bool RecordCheck::admit(std::vector<std::shared_ptr<DownloadRecord>>& records) {
    renumberDuplicates(records);
    // Unsound records are set aside like an unreadable list: logged and left out; the others load.
    bool leftOut = false;
    RecordCheck check;
    std::erase_if(records, [&](const std::shared_ptr<DownloadRecord>& record) {
        const auto problem = check.unsound(*record);
        if (problem) {
            leftOut = true;
            Log::files().error([&] { return "couldn't read the saved downloads: " + *problem; });
        }
        return problem.has_value();
    });
    return leftOut;
}

bool RecordCheck::ownsPartial(const DownloadRecord& record) {
    if (!record.partial) {
        return false;
    }
    const std::string suffix = "." + std::string(Download::partialExtension);
    const std::string file = record.partial->lastPathComponent();
    if (file.size() <= suffix.size() || !file.ends_with(suffix)) {
        return false;
    }
    // The store numbers the name the way new files are numbered when something took it just before the file was made.
    const std::string stem = file.substr(0, file.size() - suffix.size());
    // Without a name (a damaged record) the form alone can be checked; finishing then refuses it.
    return record.folder.appending(stem + suffix) == *record.partial &&
           (!record.name ||
            RillvaneCore::FileName::isCopyOf(stem, *record.name, RillvaneCore::DuplicateNaming::defaultValue()));
}

} // namespace RillvaneEngine
