#pragma once

#include <filesystem>
#include <string_view>

namespace System {

// Replaces the file with `bytes` so that readers see either the old file or the whole new one, never a part: the
// bytes go to a temporary file beside it (mode 0600, which the file keeps), which is synced and renamed over it, and
// the folder is synced so that the rename survives a crash. The folder must exist. Throws
// std::filesystem::filesystem_error when any step fails; before the rename the temporary file is removed then and the
// old file is left as it was.
void writeAtomically(const std::filesystem::path& file, std::string_view bytes);

// Removes the temporary files that replacing `file` leaves behind when the process is killed before the rename
// (".NAME.XXXXXX" beside it, the form mkostemp makes for it). Only for a file no other process can be replacing at
// the same moment; failures are ignored.
void removeLeftTemporaries(const std::filesystem::path& file);

} // namespace System
