/*
 * Keeps the list of downloads in a JSON file and holds back progress whose partial file could not
 * be synced. A save goes to the serial queue, where write syncs the partial files, puts the last
 * saved pieces back for those that failed, replaces the list and remembers what it now holds.
 * tracked_ carries sync failures from one save to the next and saved_ mirrors the list on disk;
 * both are touched on the queue alone. load reads on the caller's thread and then queues the first
 * remember, so it has to come before any save.
 */
#include "Rillvane/Linux/JSONDownloadStore.h"

#include "Rillvane/Linux/DiskFile.h"
#include "Rillvane/Linux/Posix.h"
#include "RillvaneEngine/Log.h"
#include "System/AtomicFile.h"
#include "System/Json.h"
#include "System/Paths.h"
#include "System/ReadFile.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <set>
#include <string>

namespace Rillvane {

using RillvaneCore::DownloadRecord;
using RillvaneEngine::PieceFile;

namespace {

// Written into each list but not compared on reading, so raising it does not by itself make older
// lists unreadable.
constexpr std::int64_t formatVersion = 1;

// 0 or the error number; the whole file in `text`.
int readFile(const std::filesystem::path& path, std::string& text) {
    // A missing file and a failed read stay apart: load takes ENOENT as no list yet, with nothing
    // to move aside, and other codes as an unreadable list.
    try {
        std::optional<std::string> bytes = System::readFile(path);
        if (!bytes) {
            return ENOENT;
        }
        text = std::move(*bytes);
        return 0;
    } catch (const std::filesystem::filesystem_error& error) {
        return error.code().value();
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
        // An exception from one record abandons the whole list, so load never returns half of it.
        records.push_back(DownloadRecord::fromJson(item, dates));
    }
    return records;
}

std::string encode(const std::vector<DownloadRecord>& records) {
    const auto dates = System::Json::DateCoding::iso8601();
    System::Json::Value list = System::Json::Value::array();
    for (const auto& record : records) {
        list.push_back(record.toJson(dates));
    }
    // nlohmann's objects keep their keys sorted, at every level.
    System::Json::Value saved = System::Json::Value::object();
    saved["downloads"] = std::move(list);
    saved["version"] = formatVersion;
    return System::Json::dump(saved, 2);
}

// Turns a thrown failure into false, so that one bad file stops neither the syncing of the others
// nor the writing of the list.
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

// path_ is worked out once, from url_, which is declared before it. When it stays empty, load and
// replaceFile both report EINVAL.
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
            // For downloads.json the first choice is downloads.json.unreadable; a numbered name
            // follows when that is taken.
            const std::string aside = path_->filename().string() + "." + unreadableExtension;
            Posix::moveToFreeName(*path_, path_->parent_path(), aside, RillvaneCore::DuplicateNaming::hyphen);
        }
    }
    // What the file holds is on disk: the progress a failed sync falls back to.
    queue_.async([this, records] { remember(records, true); });
    return records;
}

void JSONDownloadStore::save(std::vector<DownloadRecord> records, std::vector<std::shared_ptr<PieceFile>> syncing) {
    queue_.async([this, records = std::move(records), syncing = std::move(syncing)]() mutable {
        write(std::move(records), syncing);
    });
}

void JSONDownloadStore::flush() {
    queue_.drain();
}

void JSONDownloadStore::whenSaved(std::function<void()> done) {
    queue_.async([this, done = std::move(done)]() mutable { main_.post(std::move(done)); });
}

void JSONDownloadStore::write(std::vector<DownloadRecord> records,
                              const std::vector<std::shared_ptr<PieceFile>>& syncing) {
    queue_.checkCurrent();
    // Synced before the list is written: the other way round, a crash in between could leave a
    // list claiming pieces that never reached the disk. False means a failure that cannot be tied
    // to a path, and then every record with a partial file falls back.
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
    queue_.checkCurrent();
    bool attributed = true;
    std::set<std::filesystem::path> given;
    for (const auto& file : syncing) {
        if (!file) {
            continue;
        }
        const bool synced = trySync(*file);
        // Only our own files say which download they belong to; a failure of any other is not pinned on one.
        const auto* disk = dynamic_cast<const DiskFile*>(file.get());
        if (!disk) {
            attributed = attributed && synced;
            continue;
        }
        // A path seen for the first time gets an entry without a file, so the comparison below
        // holds for it too and the file is stored.
        Tracked& entry = tracked_[disk->path()];
        if (entry.file != file) {
            if (disk->startedEmpty()) {
                // A fresh start: neither the old file's failure nor its saved progress counts any more.
                entry.failed = false;
                // The new file has the old one's path, so keepSavedProgress would still match this
                // entry: after a failed first sync it would restore, say, five pieces to a file
                // that holds none of them.
                for (auto& [id, saved] : saved_) {
                    if (saved.partial && Posix::localPath(*saved.partial) == disk->path()) {
                        saved.pieces.clear();
                    }
                }
            } else if (entry.file && !trySync(*entry.file)) {
                entry.failed = true; // reopened after a pause whose final sync failed
            }
            entry.file = file;
        }
        // Sticky on purpose: a later sync that succeeds does not prove that the data of the failed
        // one reached the disk.
        entry.failed = entry.failed || !synced;
        given.insert(disk->path());
    }
    // Files the engine synced and closed itself since the last save (a pause): a failure of theirs sticks.
    for (auto& [path, entry] : tracked_) {
        // Repeated at each save for as long as a record names the path; files synced above are
        // skipped.
        if (!given.contains(path) && entry.file && !trySync(*entry.file)) {
            entry.failed = true;
        }
    }
    return attributed;
}

void JSONDownloadStore::keepSavedProgress(std::vector<DownloadRecord>& records, bool everyRecord) const {
    queue_.checkCurrent();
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
        // The id alone is not enough. If download 7 was saved with a.part and now uses b.part, the
        // saved pieces describe the wrong file, so it gets an empty list, as does a download never
        // saved.
        const bool sameFile = saved != saved_.end() && saved->second.partial == record.partial;
        record.pieces = sameFile ? saved->second.pieces : RillvaneCore::PieceList();
    }
}

void JSONDownloadStore::remember(const std::vector<DownloadRecord>& records, bool written) {
    queue_.checkCurrent();
    std::set<std::filesystem::path> partials;
    for (const auto& record : records) {
        if (record.partial) {
            if (auto path = Posix::localPath(*record.partial)) {
                partials.insert(std::move(*path));
            }
        }
    }
    // Done even after a failed write. Dropping an entry releases its file and forgets its failure.
    std::erase_if(tracked_, [&](const auto& entry) { return !partials.contains(entry.first); });
    // After a failed write saved_ must go on describing the last list that was written, since
    // later fallbacks are taken from it.
    if (!written) {
        return;
    }
    saved_.clear();
    for (const auto& record : records) {
        // These records have been through keepSavedProgress, so a held-back download is remembered
        // with its older pieces and can fall back to them again.
        saved_[record.id] = Saved{record.partial, record.pieces};
    }
}

int JSONDownloadStore::replaceFile(const std::string& text) const {
    queue_.checkCurrent();
    if (!path_) {
        return EINVAL;
    }
    try {
        // The folder comes first because the temporary file is created in it.
        System::Paths::ensureFolder(path_->parent_path());
        System::writeAtomically(*path_, text);
    } catch (const std::filesystem::filesystem_error& error) {
        return error.code().value();
    }
    return 0;
}

} // namespace Rillvane
