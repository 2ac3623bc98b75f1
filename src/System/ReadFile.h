#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace System {

// The bytes of a regular file, at most `limit` of them (its start when it is longer), or absent when nothing is at
// the path. Throws std::filesystem::filesystem_error, with the error number, for any other failure to open or read
// it, and for anything but a regular file (EISDIR for a folder, EINVAL for the rest), which is opened without
// waiting, so that a FIFO or a device put where a file is expected never blocks the caller. The text has room for
// `spare` more bytes beyond the file's size, for a caller that grows it in place (room not written costs no memory).
std::optional<std::string> readFile(const std::filesystem::path& file,
                                    std::size_t limit = std::numeric_limits<std::size_t>::max(), std::size_t spare = 0);

} // namespace System
