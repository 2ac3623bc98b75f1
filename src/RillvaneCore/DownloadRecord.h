#pragma once

#include "RillvaneCore/Checksum.h"
#include "RillvaneCore/DownloadState.h"
#include "RillvaneCore/Headers.h"
#include "RillvaneCore/Piece.h"
#include "System/Date.h"
#include "System/Json.h"
#include "System/Url.h"

#include <cstdint>
#include <optional>
#include <string>

namespace RillvaneCore {

// Which file a partial file is, as the file store tells, so that a file put at its name by someone else is told
// apart from the download's own: where it lies on its volume (device and inode numbers, which a file made after the
// first one went may get back) and, where the file system keeps them, when it was made and the random mark the
// store gave it. A list saved before the last two were kept has only the first.
struct FileIdentity {
    std::int64_t device;
    std::int64_t inode;
    std::optional<std::int64_t> born = std::nullopt; // its birth time in nanoseconds since 1970
    std::optional<std::string> mark = std::nullopt;  // the store's mark on it
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;

    // {"device": n, "inode": n, "born": n, "mark": "…"}, the last two left out when absent.
    System::Json::Value toJson() const;
    static FileIdentity fromJson(const System::Json::Value& value);
};

// The persisted description of one download. A plain value: the engine changes it, everyone else reads copies.
struct DownloadRecord {
    std::int64_t id;
    System::Url url;                     // as added or as last replaced; every request goes to it
    std::optional<System::Url> finalURL; // where the probe's answer came from after redirects
    std::optional<System::Url> referrer;
    System::Url folder;                          // a folder's file URL
    std::optional<std::string> name;             // the file's name in the folder
    std::optional<System::Url> partial;          // the partial file while the download runs
    std::optional<FileIdentity> partialIdentity; // which file `partial` is, when the file store tells
    std::optional<System::Url> file;             // the finished file after the move
    std::optional<std::int64_t> size;
    std::optional<Validators> validators;
    bool resumable = false;
    PieceList pieces;
    DownloadState state;
    System::Date added;
    std::optional<System::Date> completed;
    // The three optional flags count only when true; the engine writes absent, never false.
    std::optional<bool> opensWebPage;
    std::optional<Checksum> checksum;
    std::optional<ChecksumResult> checksumResult;
    std::optional<bool> autoFolder;
    std::optional<std::string> rule; // the id of the folder rule that picked the folder
    std::optional<bool> prioritized;
    std::optional<std::int64_t> queueOrder; // smaller goes first

    // A new download: queued, not resumable, no pieces, every other optional field absent.
    DownloadRecord(std::int64_t id, const System::Url& url, const System::Url& folder,
                   std::optional<System::Url> referrer, System::Date added);

    // The bytes written so far, summed over the pieces.
    std::int64_t doneBytes() const;
    // `queueOrder` when present, else `id`.
    std::int64_t queueKey() const;
    // Progress between 0 and 1; absent while the size is unknown (or not a size).
    std::optional<double> fraction() const;
    // `name`, or the name the link suggests while the download has none.
    std::string displayName() const;
    // Holds something a new name must avoid: its name while it holds one (DownloadState::holdsName), or its partial
    // file, which a done download may still hold.
    bool holdsNameOrPartial() const { return state.holdsName() || partial.has_value(); }

    friend bool operator==(const DownloadRecord&, const DownloadRecord&) = default;

    // One key per field, absent optional fields left out; dates in the coding's form.
    System::Json::Value toJson(const System::Json::DateCoding& dates) const;
    // Throws System::DecodingError when a required field is missing, null or of the wrong kind, or any present
    // value (nested ones included) is bad. Unknown keys are ignored. A record whose folder is `sharedFolder`'s link
    // takes that Url itself rather than reading its own: the records of a long list share a few folders.
    static DownloadRecord fromJson(const System::Json::Value& value, const System::Json::DateCoding& dates,
                                   const System::Url* sharedFolder = nullptr);
};

} // namespace RillvaneCore
