/*
 * Carries the records of a JSON list beside the database into a new table, then gives the JSON
 * file another name so that it is not read as the list again. The table is written before the
 * rename: a kill between the two leaves both the rows and the JSON file, and the leftover step
 * then only renames the file without reading it. A file that can't be read or decoded as a whole
 * is renamed first instead, and the table starts empty.
 */
#include "RillvaneCore/FileName.h"
#include "RillvaneEngine/Log.h"
#include "RillvaneEngine/RecordCheck.h"
#include "RillvaneLinux/ListFiles.h"
#include "RillvaneLinux/Posix.h"
#include "RillvaneLinux/RecordCodec.h"
#include "RillvaneLinux/SQLiteDownloadList.h"
#include "System/AtomicFile.h"
#include "System/ErrorText.h"
#include "System/Paths.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <variant>

// The one-time move of an earlier version's downloads.json into the database.
namespace RillvaneLinux {

using ListFiles::logProblem;
using ListFiles::makePrivateInPlace;
using ListFiles::readFile;
using RillvaneCore::DownloadRecord;

std::filesystem::path SQLiteDownloadList::earlierList(const std::filesystem::path& database) {
    // Works on a copy because replace_extension changes the path it is called on:
    // "downloads.sqlite" gives "downloads.json" in the same folder.
    return std::filesystem::path(database).replace_extension(".json");
}

std::vector<std::shared_ptr<DownloadRecord>> SQLiteDownloadList::moveEarlierList() {
    const std::filesystem::path earlier = earlierList(*path_);
    const std::filesystem::path folder = earlier.parent_path();
    RecordCodec::DecodedList decoded;
    std::optional<std::string> problem;
    std::string text;
    // Saves of that version cut short by a kill, and its spare copy of the list before its last save.
    System::removeLeftTemporaries(earlier);
    ::unlink((folder / ("." + earlier.filename().string() + ".spare")).c_str());
    const int code = readFile(earlier, text);
    // A missing file is no problem: nothing is decoded, told or renamed, yet the empty table is
    // still created below.
    const bool there = code != ENOENT;
    if (code != 0 && there) {
        // Unreadable is treated like undecodable: moved aside, never read again.
        problem = System::errorText(code);
    } else if (there) {
        try {
            decoded = RecordCodec::decodeList(text);
        } catch (const std::exception& error) {
            // The assignment didn't happen, so `decoded` is still empty and no half-read list goes
            // on to the table.
            problem = error.what();
        }
    }
    if (problem) {
        logProblem("couldn't read the saved downloads", *problem);
        const auto moved =
            Posix::moveToFreeName(earlier, folder, earlier.filename().string() + "." + unreadableExtension,
                                  RillvaneCore::DuplicateNaming::hyphen);
        // The notice takes its name from the path returned, since a name already in use makes the
        // move choose another.
        if (const auto* kept = std::get_if<std::filesystem::path>(&moved)) {
            makePrivateInPlace(*kept);
            tell(setAsideNotice(0, kept->filename().string()));
        }
    }
    for (const std::string& failure : decoded.failures) {
        logProblem("couldn't read the saved downloads", failure);
    }
    std::vector<std::shared_ptr<DownloadRecord>> records = std::move(decoded.records);
    // Counted before `admit`, which can shrink the list in place. With 10 records decoded, 2
    // failures and 9 records left after `admit`, the notice says 2 + (10 - 9) = 3.
    const std::size_t read = records.size();
    if (RillvaneEngine::RecordCheck::admit(records) || !decoded.failures.empty()) {
        // A copy of the list as it was, so that nothing a record held is lost.
        const std::filesystem::path aside = asideName(earlier.filename().string());
        try {
            // Writes the text as it was read, not the decoded records, so entries that failed to
            // decode are in the copy too. If this fails, the move still goes on.
            System::writeAtomically(aside, text);
            tell(rowsSetAsideNotice(decoded.failures.size() + (read - records.size()), aside.filename().string()));
        } catch (const std::exception& error) {
            logProblem("couldn't keep the records set aside", error.what());
        }
    }
    createTable(records);
    // After a problem the file has already been dealt with under the unreadable name.
    if (there && !problem) {
        retireEarlierList(earlier, records.size());
    }
    return records;
}

// The earlier list, now in the database, kept under the moved name.
void SQLiteDownloadList::retireEarlierList(const std::filesystem::path& earlier, std::size_t count) {
    const std::filesystem::path folder = earlier.parent_path();
    const auto moved = Posix::moveToFreeName(earlier, folder, earlier.filename().string() + "." + movedExtension,
                                             RillvaneCore::DuplicateNaming::hyphen);
    if (const auto* kept = std::get_if<std::filesystem::path>(&moved)) {
        makePrivateInPlace(*kept); // as private as the database that holds its records now
    }
    // Makes the rename itself last through a power cut, as it is a change to the folder and not to
    // the file.
    System::syncFolder(folder);
    RillvaneEngine::Log::files()([&] {
        return "the saved downloads moved from " + earlier.filename().string() + " into " + path_->filename().string() +
               ": " + std::to_string(count);
    });
}

void SQLiteDownloadList::retireLeftoverEarlierList() {
    const std::filesystem::path earlier = earlierList(*path_);
    struct stat info {};
    // lstat doesn't follow links, so a link at this name counts as present even if its target is
    // gone.
    if (::lstat(earlier.c_str(), &info) == 0) {
        const auto moved =
            Posix::moveToFreeName(earlier, earlier.parent_path(), earlier.filename().string() + "." + movedExtension,
                                  RillvaneCore::DuplicateNaming::hyphen);
        if (const auto* kept = std::get_if<std::filesystem::path>(&moved)) {
            makePrivateInPlace(*kept);
        }
    }
}

} // namespace RillvaneLinux
