#pragma once

#include "System/AtomicFile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace Rillvane {

// Replaces a file that is rewritten many times a second (the download list) so that readers see the old file or the
// whole new one, as System::AtomicReplacement does, without making and deleting a file each time: the bytes go into
// a spare file beside it (".NAME.spare", private), written over in place and synced, and the spare and the file then
// swap names (renameat2 RENAME_EXCHANGE), after which the folder is synced. Only the pages that differ from the
// spare's are written, so a save that changes little of a long file syncs little. The old file becomes the next spare.
// Where the file is not there yet, or the file system cannot swap names, the spare is renamed over the file instead
// and a new spare is made next time. A spare that is not a private regular file of one link is removed first, so no
// other file is ever written through it; one that cannot be removed (a folder with things in it) is left, and a fresh
// temporary file takes its part (System::AtomicReplacement).
//
// A caller that keeps track of what it wrote may say how many leading bytes of the new bytes the spare already holds:
// those are not read back, as long as the spare is still the very file, unwritten since, that the last replacement
// left (its identity below, taken after it wrote or swapped it).
class SpareReplacement {
public:
    // Which file a spare is, and as it was: a write by anyone since changes its size or its times.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modified = 0; // nanoseconds
        std::int64_t changed = 0;  // nanoseconds
        bool operator==(const Identity&) const = default;
    };
    // The spare the caller expects, and how many leading bytes of the new bytes it holds already.
    struct Known {
        Identity spare;
        std::size_t bytes = 0;
    };

    // Writes the bytes into the spare and syncs them; the folder must exist. Throws
    // std::filesystem::filesystem_error.
    SpareReplacement(std::filesystem::path file, std::string_view bytes, std::optional<Known> known = std::nullopt);
    SpareReplacement(const SpareReplacement&) = delete;
    SpareReplacement& operator=(const SpareReplacement&) = delete;

    // Puts the bytes in the file's place and syncs the folder. On failure the spare is removed and the file is left
    // as it was. Throws std::filesystem::filesystem_error.
    void place();

    static std::filesystem::path spareOf(const std::filesystem::path& file);

    // The spare as written here, holding the new bytes; absent when a temporary file stood in for it.
    const std::optional<Identity>& written() const { return written_; }
    // After `place`: the spare it left, which holds what the file held before; absent when none is left.
    const std::optional<Identity>& left() const { return left_; }

private:
    // Makes the spare's contents `bytes`, writing only the pages that differ; the first `trusted` bytes are taken as
    // the same without reading them. Throws std::filesystem::filesystem_error.
    void writeChanged(int fd, std::string_view bytes, std::size_t trusted) const;

    std::filesystem::path file_;
    std::filesystem::path spare_;
    std::optional<System::AtomicReplacement> fallback_; // when the spare could not be had
    std::optional<Identity> written_;
    std::optional<Identity> left_;
};

} // namespace Rillvane
