#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace RillvaneShell {

// Why no new file could be made in the folder, or in the nearest folder above it that exists when it is still to
// be made ("Permission denied", "/x/y isn't a folder", "it takes no new files"); absent when one can. A file is made
// there and let go at once, which tells what a mode or a mount alone would not: root passes every mode check, and
// /proc takes no file. Touches the disk.
std::optional<std::string> whyUnwritable(const std::filesystem::path& folder);

} // namespace RillvaneShell
