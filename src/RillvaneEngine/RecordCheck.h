#pragma once

#include "RillvaneCore/DownloadRecord.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace RillvaneEngine {

// Whether a saved record is sound: what this program could have written, and safe to hand the disk work. A list may
// be damaged or edited by hand, and a record of it could name any file to resume into, move or remove, or carry
// texts long enough to weigh on every window and save. The loader sets unsound records aside; the engine touches a
// partial file only when `ownsPartial` says it is one this program names.
class RecordCheck {
public:
    // How long a saved record's texts can be and still be what this program wrote.
    // A file's name: the longest name a Linux file system holds.
    static constexpr std::size_t name = 255;
    // Any link, the files' links too (the folder, the unfinished file, the finished one): a command holds at most
    // 1 MiB, which bounds every link given, and no redirect or path comes near it.
    static constexpr std::size_t link = 1 << 20;
    // A checksum's digits, and a differing digest's: SHA-256 has the most, 64.
    static constexpr std::size_t digest = 64;
    // An entity tag or a Last-Modified date: libcurl takes at most 100 KiB in one header line.
    static constexpr std::size_t validator = 100 << 10;
    // Any other text (a failed download's sentence, a folder rule's id): as long as a link.
    static constexpr std::size_t text = link;

    // Why the record can't have been written by this program, naming its first text past its bound; absent when
    // none is.
    static std::optional<std::string> exceeded(const RillvaneCore::DownloadRecord& record);

    // Why the record can't be trusted: a text past its bound, a name that is a path, or a partial or finished file
    // that does not lie directly in the record's folder; absent when it is sound. Most records of a long list share
    // a folder, which a check looks at once.
    std::optional<std::string> unsound(const RillvaneCore::DownloadRecord& record);

    // The records of a saved list made fit to load: every record given an id of its own (the later of two with one
    // id takes the first free one) and the unsound ones left out, each change logged; true when one was left out.
    static bool admit(std::vector<std::shared_ptr<RillvaneCore::DownloadRecord>>& records);

    // Whether the record's partial file is one this program names: its name (when it has one), or the numbered copy
    // the store takes when that is taken, with the partial extension, directly in its folder. Only such a file is
    // resumed into or removed.
    static bool ownsPartial(const RillvaneCore::DownloadRecord& record);

private:
    std::optional<std::string> outsideItsFolder(const RillvaneCore::DownloadRecord& record);

    // The last folder looked at, and its path without trailing "/" when it is a plain absolute one.
    std::optional<System::Url> folder_;
    std::optional<std::string> folderPath_;
};

} // namespace RillvaneEngine
