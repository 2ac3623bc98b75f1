#include "Rillvane/Linux/JSONDownloadStore.h"

#include "Rillvane/Linux/Posix.h"
#include "RillvaneEngine/Log.h"
#include "System/AtomicFile.h"
#include "System/Json.h"
#include "System/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>

namespace Rillvane {

using RillvaneCore::DownloadRecord;
using RillvaneEngine::PieceFile;

namespace {

constexpr std::int64_t formatVersion = 1;

// 0 or the error number; the whole file in `text`.
int readFile(const std::filesystem::path& path, std::string& text) {
    Posix::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return errno;
    }
    std::string block(1 << 16, '\0');
    for (;;) {
        const ssize_t count = ::read(fd.get(), block.data(), block.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (count == 0) {
            return 0;
        }
        text.append(block.data(), static_cast<std::size_t>(count));
    }
}

std::vector<DownloadRecord> decode(std::string_view text) {
    const System::Json::Value value = System::Json::parse(text);
    const System::Json::Value& saved = System::Json::asObject(value, "saved downloads");
    System::Json::requireInt64(saved, "version"); // any version reads, as long as it is there
    const System::Json::Value& list = System::Json::requireArray(saved, "downloads");
    const auto dates = System::Json::DateCoding::iso8601();
    std::vector<DownloadRecord> records;
    records.reserve(list.size());
    for (const auto& item : list) {
        records.push_back(DownloadRecord::fromJson(item, dates));
    }
    return records;
}

// One record as it stands inside the list: pretty-printed, each line indented to the depth of the array's items,
// exactly as encoding the whole list at once would write it.
std::string encodeItem(const DownloadRecord& record) {
    std::string text = System::Json::dump(record.toJson(System::Json::DateCoding::iso8601()), 2);
    std::string indented = "    ";
    indented.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        indented += c;
        if (c == '\n') {
            indented += "    ";
        }
    }
    return indented;
}

bool trySync(PieceFile& file) {
    try {
        file.sync();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

System::Url JSONDownloadStore::standardLocation() {
    return System::Url::file(System::Paths::applicationSupport() / "downloads.json");
}

JSONDownloadStore::JSONDownloadStore(System::Url url, System::MainQueue& main)
    : url_(std::move(url)), main_(main), path_(Posix::localPath(url_)), queue_("rillvane.store") {}

std::vector<DownloadRecord> JSONDownloadStore::load() {
    std::vector<DownloadRecord> records;
    std::optional<std::string> problem;
    std::string text;
    if (path_) {
        // Saves cut short by a kill; this store is the list's only writer, the instance lock sees to that.
        System::removeLeftTemporaries(*path_);
    }
    if (!path_) {
        problem = Posix::errorText(EINVAL);
    } else if (const int code = readFile(*path_, text); code == ENOENT) {
        return records;
    } else if (code != 0) {
        // Unreadable is treated like undecodable: moved aside, so that the next save cannot replace it.
        problem = Posix::errorText(code);
    } else {
        try {
            records = decode(text);
        } catch (const std::exception& error) {
            problem = error.what();
        }
    }
    if (problem) {
        records.clear();
        RillvaneEngine::Log::files().error([&] { return "couldn't read the saved downloads: " + *problem; });
        if (path_) {
            const std::string aside = path_->filename().string() + "." + unreadableExtension;
            Posix::moveToFreeName(*path_, path_->parent_path(), aside, RillvaneCore::DuplicateNaming::hyphen);
        }
    }
    // What the file holds is on disk: the progress a failed sync falls back to.
    queue_.async([this, records] { remember(records, true); });
    return records;
}

void JSONDownloadStore::save(std::vector<DownloadRecord> records, std::vector<std::shared_ptr<PieceFile>> syncing) {
    {
        std::lock_guard guard(pendingLock_);
        if (pending_) {
            // Not begun yet: this list replaces it, and its files are synced too, since its progress may count on them.
            pending_->records = std::move(records);
            for (auto& file : syncing) {
                if (file && std::ranges::find(pending_->syncing, file) == pending_->syncing.end()) {
                    pending_->syncing.push_back(std::move(file));
                }
            }
            return;
        }
        pending_ = Pending{std::move(records), std::move(syncing)};
    }
    queue_.async([this] { writePending(); });
}

void JSONDownloadStore::writePending() {
    std::optional<Pending> next;
    {
        std::lock_guard guard(pendingLock_);
        next = std::exchange(pending_, std::nullopt);
    }
    if (next) {
        write(std::move(next->records), next->syncing);
    }
}

void JSONDownloadStore::flush() {
    queue_.drain();
}

void JSONDownloadStore::whenSaved(std::function<void()> done) {
    queue_.async([this, done = std::move(done)]() mutable { main_.post(std::move(done)); });
}

void JSONDownloadStore::write(std::vector<DownloadRecord> records,
                              const std::vector<std::shared_ptr<PieceFile>>& syncing) {
    const bool attributed = syncFiles(syncing);
    keepSavedProgress(records, !attributed);

    std::optional<std::string> problem;
    try {
        if (const int code = replaceFile(encode(records)); code != 0) {
            problem = Posix::errorText(code);
        }
    } catch (const std::exception& error) {
        problem = error.what();
    }
    if (problem) {
        RillvaneEngine::Log::files().error([&] { return "couldn't save the downloads: " + *problem; });
    }
    remember(records, !problem);
}

bool JSONDownloadStore::syncFiles(const std::vector<std::shared_ptr<PieceFile>>& syncing) {
    bool attributed = true;
    std::set<std::filesystem::path> given;
    for (const auto& file : syncing) {
        if (!file) {
            continue;
        }
        const bool synced = trySync(*file);
        // A file without a local path is not pinned on one download: a failure of its counts against them all.
        const auto path = Posix::localPath(file->url());
        if (!path) {
            attributed = attributed && synced;
            continue;
        }
        Tracked& entry = tracked_[*path];
        if (entry.file != file) {
            if (file->startedEmpty()) {
                // A fresh start: neither the old file's failure nor its saved progress counts any more.
                entry.failed = false;
                for (auto& [id, saved] : saved_) {
                    if (saved.partial && Posix::localPath(*saved.partial) == *path) {
                        saved.pieces.clear();
                    }
                }
            } else if (entry.file && !trySync(*entry.file)) {
                entry.failed = true; // reopened after a pause whose final sync failed
            }
            entry.file = file;
        }
        entry.failed = entry.failed || !synced;
        given.insert(*path);
    }
    // Files the engine synced and closed itself since the last save (a pause): a failure of theirs sticks.
    for (auto& [path, entry] : tracked_) {
        if (!given.contains(path) && entry.file && !trySync(*entry.file)) {
            entry.failed = true;
        }
    }
    return attributed;
}

void JSONDownloadStore::keepSavedProgress(std::vector<DownloadRecord>& records, bool everyRecord) const {
    for (auto& record : records) {
        if (!record.partial) {
            continue;
        }
        bool failed = everyRecord;
        if (auto path = Posix::localPath(*record.partial)) {
            auto entry = tracked_.find(*path);
            failed = failed || (entry != tracked_.end() && entry->second.failed);
        }
        if (!failed) {
            continue;
        }
        auto saved = saved_.find(record.id);
        const bool sameFile = saved != saved_.end() && saved->second.partial == record.partial;
        record.pieces = sameFile ? saved->second.pieces : RillvaneCore::PieceList();
    }
}

void JSONDownloadStore::remember(const std::vector<DownloadRecord>& records, bool written) {
    std::set<std::filesystem::path> partials;
    for (const auto& record : records) {
        if (record.partial) {
            if (auto path = Posix::localPath(*record.partial)) {
                partials.insert(std::move(*path));
            }
        }
    }
    std::erase_if(tracked_, [&](const auto& entry) { return !partials.contains(entry.first); });
    if (!written) {
        return;
    }
    saved_.clear();
    for (const auto& record : records) {
        saved_[record.id] = Saved{record.partial, record.pieces};
    }
}

std::string JSONDownloadStore::encode(const std::vector<DownloadRecord>& records) {
    // A record that has not changed since the last save keeps its text: most of a long list is finished downloads,
    // and a save then costs little more than the copying of its bytes.
    std::set<std::int64_t> seen;
    std::size_t size = 0;
    std::vector<const std::string*> items;
    items.reserve(records.size());
    std::vector<std::string> uncached; // for records whose id is not unique in the list
    uncached.reserve(4);
    for (const auto& record : records) {
        if (!seen.insert(record.id).second) {
            uncached.push_back(encodeItem(record));
            items.push_back(nullptr);
            size += uncached.back().size();
            continue;
        }
        auto& cached = encoded_[record.id];
        if (!cached.record || !(*cached.record == record)) {
            cached.record = record;
            cached.text = encodeItem(record);
        }
        items.push_back(&cached.text);
        size += cached.text.size() + 2;
    }
    std::erase_if(encoded_, [&](const auto& entry) { return !seen.contains(entry.first); });

    std::string text;
    text.reserve(size + 64);
    if (records.empty()) {
        text = "{\n  \"downloads\": [],\n";
    } else {
        text = "{\n  \"downloads\": [\n";
        std::size_t next = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            text += items[i] ? *items[i] : uncached[next++];
            text += i + 1 < items.size() ? ",\n" : "\n";
        }
        text += "  ],\n";
    }
    text += "  \"version\": " + std::to_string(formatVersion) + "\n}";
    return text;
}

int JSONDownloadStore::replaceFile(const std::string& text) const {
    if (!path_) {
        return EINVAL;
    }
    try {
        System::Paths::ensureFolder(path_->parent_path());
        System::writeAtomically(*path_, text);
    } catch (const std::filesystem::filesystem_error& error) {
        return error.code().value();
    }
    return 0;
}

} // namespace Rillvane
