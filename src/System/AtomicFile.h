#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace System {

// The mode of a file only its owner may read and write.
inline constexpr mode_t privateFileMode = 0600;

// Replaces the file with `bytes` so that readers see either the old file or the whole new one, never a part: the
// bytes go to a temporary file beside it (".NAME.XXXXXX", the name cut short where it would not fit), made with
// `mode` (not masked by the process's file-creation mask), which is synced and renamed over it, and the folder is
// synced so that the rename survives a crash. The folder must exist. Throws std::filesystem::filesystem_error when
// any step fails; before the rename the temporary file is removed then and the old file is left as it was.
void writeAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode = privateFileMode);

// The two halves of `writeAtomically`, for a caller with other work to finish before the new file may be seen: making
// it writes the bytes to the temporary file beside `file` and syncs them; `place` renames it over the file and
// syncs the folder. Dropped unplaced, it removes the temporary file. Both throw std::filesystem::filesystem_error.
class AtomicReplacement {
public:
    AtomicReplacement(std::filesystem::path file, std::string_view bytes, mode_t mode = privateFileMode);
    ~AtomicReplacement();
    AtomicReplacement(const AtomicReplacement&) = delete;
    AtomicReplacement& operator=(const AtomicReplacement&) = delete;

    void place();

private:
    std::filesystem::path file_;
    std::filesystem::path temporary_;
    bool placed_ = false;
};

// Removes the temporary files that replacing `file` leaves behind when the process is killed before the rename.
// Only for a file no other process can be replacing at the same moment; failures are ignored.
void removeLeftTemporaries(const std::filesystem::path& file);

// Flushes a folder's entries (a rename in it) to the disk; gives 0 or the error number.
int syncFolder(const std::filesystem::path& folder);

} // namespace System
