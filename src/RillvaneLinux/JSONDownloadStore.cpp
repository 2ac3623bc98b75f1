#include "RillvaneLinux/JSONDownloadStore.h"

#include "RillvaneCore/FileName.h"
#include "RillvaneEngine/Log.h"
#include "RillvaneLinux/Posix.h"
#include "RillvaneLinux/SpareReplacement.h"
#include "System/AtomicFile.h"
#include "System/Json.h"
#include "System/Paths.h"
#include "System/ReadFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <malloc.h>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace Rillvane {

using RillvaneCore::DownloadRecord;
using RillvaneEngine::PieceFile;
using RillvaneEngine::SavedList;
using RillvaneEngine::SavedRecord;

namespace {

constexpr std::int64_t formatVersion = 1;

// 0 or the error number; the whole file in `text`, with room for an eighth more, since the text is kept as the last
// encoding, which saves change in place.
int readFile(const std::filesystem::path& path, std::string& text) {
    try {
        struct stat info {};
        const std::size_t spare =
            ::stat(path.c_str(), &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) / 8 : 0;
        std::optional<std::string> bytes = System::readFile(path, std::numeric_limits<std::size_t>::max(), spare);
        if (!bytes) {
            return ENOENT;
        }
        text = std::move(*bytes);
        return 0;
    } catch (const std::filesystem::filesystem_error& error) {
        return error.code().value();
    }
}

std::vector<std::shared_ptr<DownloadRecord>> decode(std::string_view text) {
    // Each record is decoded as soon as it is read, so that a long list is never held as a tree of values beside its
    // text and its records. Its faults still count in the order a whole parse finds them: the text's, the list's,
    // then the first bad record's.
    const auto dates = System::Json::DateCoding::iso8601();
    std::vector<std::shared_ptr<DownloadRecord>> records;
    std::exception_ptr badRecord;
    const auto item = [&](System::Json::Value&& value) {
        if (badRecord) {
            return;
        }
        // Records of one folder share its link rather than each holding a copy.
        const System::Url* folder = records.empty() ? nullptr : &records.back()->folder;
        try {
            records.push_back(std::make_shared<DownloadRecord>(DownloadRecord::fromJson(value, dates, folder)));
        } catch (const System::DecodingError&) {
            badRecord = std::current_exception();
        }
    };
    const auto restart = [&] {
        records.clear();
        badRecord = nullptr;
    };
    const System::Json::Value value = System::Json::parseItems(text, "downloads", item, restart);
    const System::Json::Value& saved = System::Json::asObject(value, "saved downloads");
    System::Json::requireInt64(saved, "version"); // any version reads, as long as it is there
    System::Json::requireArray(saved, "downloads");
    if (badRecord) {
        std::rethrow_exception(badRecord);
    }
    records.shrink_to_fit();
    return records;
}

// The last folder `outsideItsFolder` looked at, and its path without trailing "/" when it is a plain absolute one:
// most records of a long list share a folder, which is looked at once.
struct FolderSeen {
    std::optional<System::Url> folder;
    std::optional<std::string> path;
};

// Why a record can't be trusted with the disk: a name that is a path, or a partial or finished file that does not
// lie directly in the record's folder (a hand-edited list could name any file to resume into, move or remove).
std::optional<std::string> outsideItsFolder(const DownloadRecord& record, FolderSeen& seen) {
    auto plain = [](const std::filesystem::path& path) {
        return std::ranges::none_of(path,
                                    [](const std::filesystem::path& part) { return part == "." || part == ".."; });
    };
    const std::string label = "download " + std::to_string(record.id);
    if (record.name && (record.name->empty() || *record.name == "." || *record.name == ".." ||
                        record.name->find('/') != std::string::npos || record.name->find('\0') != std::string::npos)) {
        return label + "'s name is a path";
    }
    if (!seen.folder || !(*seen.folder == record.folder)) {
        seen.folder = record.folder;
        seen.path.reset();
        if (auto folder = Posix::localPath(record.folder); folder && folder->is_absolute() && plain(*folder)) {
            std::string text = folder->string();
            while (text.size() > 1 && text.back() == '/') {
                text.pop_back();
            }
            seen.path = std::move(text);
        }
    }
    if (!seen.path) {
        return label + "'s folder isn't a plain absolute path";
    }
    const std::string& folderText = *seen.path;
    auto inside = [&](const std::optional<System::Url>& file) {
        if (!file) {
            return true;
        }
        auto path = Posix::localPath(*file);
        return path && plain(*path) && path->has_filename() && path->parent_path().string() == folderText;
    };
    if (!inside(record.partial)) {
        return label + "'s unfinished file isn't in its folder";
    }
    if (!inside(record.file)) {
        return label + "'s file isn't in its folder";
    }
    return std::nullopt;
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

// What comes before the first record and after the last.
std::string listHead(bool empty) {
    return empty ? "{\n  \"downloads\": [],\n" : "{\n  \"downloads\": [\n";
}
std::string listTail(bool empty) {
    return (empty ? "" : "\n  ],\n") + std::string("  \"version\": ") + std::to_string(formatVersion) + "\n}";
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

JSONDownloadStore::JSONDownloadStore(const System::Url& url, System::MainQueue& main)
    : url_(url), main_(main), path_(Posix::localPath(url_)), queue_("rillvane.store") {}

std::vector<DownloadRecord> JSONDownloadStore::load() {
    std::vector<DownloadRecord> records;
    for (const SavedRecord& record : loadShared()) {
        records.push_back(*record);
    }
    return records;
}

std::vector<SavedRecord> JSONDownloadStore::loadShared() {
    // Each record made once, where it is decoded: a long list is never held twice over.
    std::vector<std::shared_ptr<DownloadRecord>> records;
    std::optional<std::string> problem;
    std::string text;
    if (path_) {
        // Saves cut short by a kill; this store is the list's only writer, the instance lock sees to that.
        System::removeLeftTemporaries(*path_);
    }
    if (!path_) {
        problem = Posix::errorText(EINVAL);
    } else if (const int code = readFile(*path_, text); code == ENOENT) {
        return {};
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
    // Records that would lead the disk work out of their folders are set aside like an unreadable list: logged, left
    // out, and kept in a copy of the file under the unreadable name; the others load.
    bool setAside = false;
    FolderSeen seen;
    std::erase_if(records, [&](const std::shared_ptr<DownloadRecord>& record) {
        const auto outside = outsideItsFolder(*record, seen);
        if (outside) {
            setAside = true;
            RillvaneEngine::Log::files().error([&] { return "couldn't read the saved downloads: " + *outside; });
        }
        return outside.has_value();
    });
    if (setAside && path_) {
        const std::string aside =
            RillvaneCore::FileName::unique(path_->filename().string() + "." + unreadableExtension,
                                           RillvaneCore::DuplicateNaming::hyphen, [&](const std::string& candidate) {
                                               struct stat info {};
                                               return ::lstat((path_->parent_path() / candidate).c_str(), &info) == 0;
                                           });
        try {
            System::writeAtomically(path_->parent_path() / aside, text);
        } catch (const std::exception& error) {
            RillvaneEngine::Log::files().error(
                [&] { return std::string("couldn't keep the records set aside: ") + error.what(); });
        }
    }
    std::vector<SavedRecord> shared(std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    records = {};
    // What reading the records left free (each record's values, as they were read) goes back to the system rather than
    // staying in the process beside the list.
    ::malloc_trim(0);
    // What the file holds is on disk: the progress a failed sync falls back to.
    queue_.async([this, saved = SavedList(shared), text = std::move(text)]() mutable {
        learn(saved);
        remember(saved, true);
        adopt(saved, std::move(text));
    });
    return shared;
}

void JSONDownloadStore::save(SavedList records, std::vector<std::shared_ptr<PieceFile>> syncing) {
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

void JSONDownloadStore::write(SavedList records, const std::vector<std::shared_ptr<PieceFile>>& syncing) {
    queue_.checkCurrent();
    learn(records);
    // The piece files sync, each on a thread of its own, while the list is encoded and written beside its place; it
    // is put in place only once they are done, so that the list never counts bytes the disk may not have. It is
    // written as if every sync works, and written again in the rare case that one failed.
    std::vector<std::future<bool>> syncs;
    syncs.reserve(syncing.size());
    for (const auto& file : syncing) {
        try {
            syncs.push_back(std::async(std::launch::async, [file] { return file && trySync(*file); }));
        } catch (const std::system_error&) {
            std::promise<bool> done; // no thread to be had: synced here instead
            done.set_value(file && trySync(*file));
            syncs.push_back(done.get_future());
        }
    }
    std::optional<std::string> problem;
    std::optional<SpareReplacement> replacement;
    auto prepare = [&] {
        replacement.reset();
        problem = prepareFile(encode(records), replacement);
    };
    prepare();
    std::vector<bool> synced;
    synced.reserve(syncs.size());
    for (auto& sync : syncs) {
        synced.push_back(sync.get());
    }
    if (keepSavedProgress(records, !account(syncing, synced)) && !problem) {
        prepare();
    }
    if (!problem) {
        problem = placeFile(*replacement);
    }
    if (problem) {
        RillvaneEngine::Log::files().error([&] { return "couldn't save the downloads: " + *problem; });
    }
    remember(records, !problem);
}

bool JSONDownloadStore::account(const std::vector<std::shared_ptr<PieceFile>>& syncing,
                                const std::vector<bool>& results) {
    queue_.checkCurrent();
    bool attributed = true;
    std::set<std::filesystem::path> given;
    for (std::size_t i = 0; i < syncing.size(); ++i) {
        const auto& file = syncing[i];
        if (!file) {
            continue;
        }
        const bool synced = results[i];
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
                for (const std::int64_t id : savedWithPartial_) {
                    Saved& saved = saved_[id];
                    if (saved.partial && Posix::localPath(*saved.partial) == *path) {
                        saved.pieces.clear();
                        saved.source = nullptr; // no longer what that record holds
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

bool JSONDownloadStore::keepSavedProgress(SavedList& records, bool everyRecord) const {
    queue_.checkCurrent();
    bool changed = false;
    // Only the records with a partial file: `known_` was learnt from these records.
    for (const std::size_t index : withPartial_) {
        const SavedRecord& record = records[index];
        bool failed = everyRecord;
        if (const auto& path = known_[index].partial) {
            auto entry = tracked_.find(*path);
            failed = failed || (entry != tracked_.end() && entry->second.failed);
        }
        if (!failed) {
            continue;
        }
        auto saved = saved_.find(record->id);
        const bool sameFile = saved != saved_.end() && saved->second.partial == record->partial;
        RillvaneCore::PieceList kept = sameFile ? saved->second.pieces : RillvaneCore::PieceList();
        if (!(kept == record->pieces)) {
            auto copy = std::make_shared<DownloadRecord>(*record);
            copy->pieces = std::move(kept);
            records.set(index, std::move(copy));
            changed = true;
        }
    }
    return changed;
}

void JSONDownloadStore::learn(const SavedList& records) {
    queue_.checkCurrent();
    const std::size_t same = records.samePrefix(known_, &Known::record);
    for (std::size_t index = same; index < known_.size(); ++index) {
        if (const auto& path = known_[index].partial) {
            if (const auto found = partialCounts_.find(*path); found != partialCounts_.end() && --found->second == 0) {
                partialCounts_.erase(found);
            }
        }
    }
    known_.resize(same);
    std::erase_if(withPartial_, [&](std::size_t index) { return index >= same; });
    for (std::size_t index = same; index < records.size(); ++index) {
        Known entry{records[index], std::nullopt};
        if (records[index]->partial) {
            entry.partial = Posix::localPath(*records[index]->partial);
            withPartial_.push_back(index);
            if (entry.partial) {
                ++partialCounts_[*entry.partial];
            }
        }
        known_.push_back(std::move(entry));
    }
}

void JSONDownloadStore::remember(const SavedList& records, bool written) {
    queue_.checkCurrent();
    // `partialCounts_` holds the partial files of these records: `learn` saw them (a copy made to keep saved progress
    // names the same file).
    std::erase_if(tracked_, [&](const auto& entry) { return !partialCounts_.contains(entry.first); });
    if (!written) {
        return;
    }
    // Only the records after the first that differs from those last remembered: in a long list that is a few.
    const std::size_t same = records.samePrefix(rememberedList_);
    std::unordered_set<std::int64_t> still;
    still.reserve(records.size() - same);
    for (std::size_t index = same; index < records.size(); ++index) {
        still.insert(records[index]->id);
    }
    for (std::size_t index = same; index < rememberedList_.size(); ++index) {
        if (const std::int64_t id = rememberedList_[index]->id; !still.contains(id)) {
            saved_.erase(id);
            savedWithPartial_.erase(id);
        }
    }
    // Only a record with a partial file has progress to fall back to: one without has no entry, which reads as an
    // entry naming no file.
    const auto refresh = [&](const SavedRecord& record) {
        if (!record->partial) {
            saved_.erase(record->id);
            savedWithPartial_.erase(record->id);
            return;
        }
        Saved& saved = saved_[record->id];
        if (saved.source != record) {
            saved = Saved{record, record->partial, record->pieces};
            savedWithPartial_.insert(record->id);
        }
    };
    rememberedList_.resize(same);
    for (std::size_t index = same; index < records.size(); ++index) {
        refresh(records[index]);
        rememberedList_.push_back(records[index]);
    }
    // An unchanged record whose entry a fresh start of its file cleared: only one with a partial file is ever looked
    // up again, and those are few.
    for (const std::size_t index : withPartial_) {
        if (index < same) {
            refresh(records[index]);
        }
    }
}

void JSONDownloadStore::adopt(const SavedList& records, std::string text) {
    queue_.checkCurrent();
    // Only a text that is, byte for byte, what encoding these records writes: one written by hand, or by a version
    // that wrote otherwise, is encoded afresh at the first save. Each record's text is made and dropped in turn, so
    // that a long list is never held as a text per record beside the whole.
    const std::string head = listHead(records.empty());
    if (text.compare(0, head.size(), head) != 0) {
        return;
    }
    std::vector<Written> placed;
    placed.reserve(records.size());
    std::size_t at = head.size();
    for (std::size_t index = 0; index < records.size(); ++index) {
        if (index > 0) {
            if (text.compare(at, 2, ",\n") != 0) {
                return;
            }
            at += 2;
        }
        const std::string item = encodeItem(*records[index]);
        if (text.compare(at, item.size(), item) != 0) {
            return;
        }
        placed.push_back(Written{records[index], at, at + item.size()});
        at += item.size();
    }
    const std::string tail = listTail(records.empty());
    if (text.size() != at + tail.size() || text.compare(at, tail.size(), tail) != 0) {
        return;
    }
    written_ = std::move(placed);
    text_ = std::move(text);
}

const std::string& JSONDownloadStore::encode(const SavedList& records) {
    // The text up to the first record that changed since the last encoding stays as it is, and of the rest a record
    // that has not changed keeps its text: most of a long list is finished downloads, older than those that change.
    const std::size_t same = records.samePrefix(written_, &Written::record);
    if (same == records.size() && same == written_.size() && !text_.empty()) {
        return text_;
    }
    // A record's old text is most often the one written in its own place (records changed where they stand); only
    // one whose place held another download is looked up by id, since downloads may have come or gone, in a map
    // made at the first such record, so that changes in place cost a long list no map. Each old text is taken once.
    std::vector<bool> taken(written_.size(), false);
    std::unordered_map<std::int64_t, std::size_t> earlier;
    bool mapped = false;
    const auto find = [&](std::size_t index, std::int64_t id) -> std::optional<std::size_t> {
        if (index < written_.size() && !taken[index] && written_[index].record->id == id) {
            taken[index] = true;
            if (const auto found = earlier.find(id); found != earlier.end() && found->second == index) {
                earlier.erase(found);
            }
            return index;
        }
        if (!mapped) {
            mapped = true;
            for (std::size_t at = same; at < written_.size(); ++at) {
                if (!taken[at]) {
                    earlier.emplace(written_[at].record->id, at);
                }
            }
        }
        const auto found = earlier.find(id);
        if (found == earlier.end()) {
            return std::nullopt;
        }
        const std::size_t at = found->second;
        taken[at] = true;
        earlier.erase(found);
        return at;
    };
    // Each record from `same` on: the place of its old text in `text_` (kept only while those places rise, so that
    // moving them in place never overwrites one still to move), or a text of its own.
    struct Part {
        SavedRecord record;
        std::optional<std::size_t> old;
        std::string text;
    };
    std::vector<Part> rest;
    rest.reserve(records.size() - same);
    std::optional<std::size_t> lastOld;
    for (std::size_t index = same; index < records.size(); ++index) {
        const SavedRecord& record = records[index];
        Part part{record, std::nullopt, {}};
        if (const auto at = find(index, record->id)) {
            const Written& old = written_[*at];
            if (old.record == record || *old.record == *record) {
                if (!lastOld || *at > *lastOld) {
                    part.old = *at;
                    lastOld = *at;
                } else {
                    part.text = text_.substr(old.begin, old.end - old.begin);
                }
            }
        }
        if (!part.old && part.text.empty()) {
            part.text = encodeItem(*record);
        }
        rest.push_back(std::move(part));
    }

    // The new places, after the kept prefix: each record's text follows ",\n" (the first follows the head).
    const std::string head = listHead(records.empty());
    const std::string tail = listTail(records.empty());
    const std::size_t prefix = same == 0 ? head.size() : written_[same - 1].end;
    std::vector<Written> placed;
    placed.reserve(rest.size());
    std::size_t at = prefix;
    for (std::size_t index = 0; index < rest.size(); ++index) {
        if (same + index > 0) {
            at += 2;
        }
        const std::size_t length = rest[index].old ? written_[*rest[index].old].end - written_[*rest[index].old].begin
                                                   : rest[index].text.size();
        placed.push_back(Written{rest[index].record, at, at + length});
        at += length;
    }
    const std::size_t size = at + tail.size();

    // The kept texts move in place, a run of neighbours at a time; the buffer is kept from save to save, since a list
    // of thousands would otherwise be a fresh mapping, faulted in page by page, at every save. Runs moving towards
    // the front go first to last and those moving back last to first, so that no run overwrites one still to move.
    struct Run {
        std::size_t from;
        std::size_t to;
        std::size_t length;
    };
    std::vector<Run> runs;
    for (std::size_t index = 0; index < rest.size(); ++index) {
        if (!rest[index].old) {
            continue;
        }
        const Written& old = written_[*rest[index].old];
        if (!runs.empty() && index > 0 && rest[index - 1].old && *rest[index - 1].old + 1 == *rest[index].old) {
            runs.back().length = placed[index].end - runs.back().to;
        } else {
            runs.push_back(Run{old.begin, placed[index].begin, old.end - old.begin});
        }
    }
    if (size > text_.capacity()) {
        // An eighth more than needed, in a buffer of just that size: a doubled buffer would hold a long list's text
        // three times over for a moment, and twice over from then on.
        std::string grown;
        grown.reserve(size + size / 8);
        grown.assign(text_);
        text_.swap(grown);
    }
    if (size > text_.size()) {
        text_.resize(size);
    }
    char* const data = text_.data();
    for (const Run& run : runs) {
        if (run.to <= run.from) {
            std::memmove(data + run.to, data + run.from, run.length);
        }
    }
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        if (run->to > run->from) {
            std::memmove(data + run->to, data + run->from, run->length);
        }
    }
    if (same == 0) {
        std::memcpy(data, head.data(), head.size());
    }
    for (std::size_t index = 0; index < rest.size(); ++index) {
        if (same + index > 0) {
            std::memcpy(data + placed[index].begin - 2, ",\n", 2);
        }
        if (!rest[index].old) {
            std::memcpy(data + placed[index].begin, rest[index].text.data(), rest[index].text.size());
        }
    }
    std::memcpy(data + at, tail.data(), tail.size());
    text_.resize(size);

    // What the file and the spare share with the new text is at most what it kept of the last one.
    const std::size_t kept = same == 0 ? 0 : prefix;
    fileShares_ = std::min(fileShares_, kept);
    spareShares_ = std::min(spareShares_, kept);
    written_.resize(same);
    for (Written& item : placed) {
        written_.push_back(std::move(item));
    }
    return text_;
}

std::optional<std::string> JSONDownloadStore::prepareFile(const std::string& text,
                                                          std::optional<SpareReplacement>& replacement) {
    if (!path_) {
        return Posix::errorText(EINVAL);
    }
    std::optional<SpareReplacement::Known> known;
    if (spare_) {
        known = SpareReplacement::Known{*spare_, spareShares_};
    }
    spare_.reset();
    spareShares_ = 0;
    try {
        System::Paths::ensureFolder(path_->parent_path());
        replacement.emplace(*path_, text, known);
    } catch (const std::filesystem::filesystem_error& error) {
        return Posix::errorText(error.code().value());
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    spare_ = replacement->written();
    spareShares_ = spare_ ? text.size() : 0;
    return std::nullopt;
}

std::optional<std::string> JSONDownloadStore::placeFile(SpareReplacement& replacement) {
    try {
        replacement.place();
    } catch (const std::filesystem::filesystem_error& error) {
        // What either file holds is no longer known.
        fileShares_ = spareShares_ = 0;
        spare_.reset();
        return Posix::errorText(error.code().value());
    }
    // The spare holds the list the file held, or there is none until the next save makes one.
    spare_ = replacement.left();
    spareShares_ = spare_ ? fileShares_ : 0;
    fileShares_ = text_.size();
    return std::nullopt;
}

} // namespace Rillvane
