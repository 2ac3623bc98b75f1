#pragma once

#include "RillvaneCore/DuplicateNaming.h"
#include "RillvaneEngine/Ports.h"
#include "System/Url.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <variant>

// The POSIX calls the disk adapters share: the system's wording of error numbers, complete positioned writes and
// moves that never replace a file.
namespace Rillvane::Posix {

// The system's English description of an error number, without paths: "No space left on device".
std::string errorText(int code);
// A file error for an error number; `missing` when it is ENOENT.
RillvaneEngine::FileError fileError(int code);

// The local path of a file link; absent for other links, an empty path, or a path with a NUL byte in it, which
// the system calls would silently cut short.
std::optional<std::filesystem::path> localPath(const System::Url& url);

// Writes every byte at `offset` through `write`, a call like pwrite(2) that sets errno: interrupted calls are
// repeated and partial writes continued. A call that writes nothing while bytes remain is an I/O error, since
// repeating it would spin for ever. Throws `Failure` (a FileError) with the system's text.
template <class Failure, class PositionedWrite>
void writeFully(std::span<const std::byte> bytes, std::int64_t offset, PositionedWrite&& write) {
    if (bytes.empty()) {
        return;
    }
    if (offset < 0) {
        throw Failure(errorText(EINVAL));
    }
    if (static_cast<std::uint64_t>(offset) > std::numeric_limits<std::int64_t>::max() - bytes.size()) {
        throw Failure(errorText(EFBIG));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t result = write(bytes.data() + done, bytes.size() - done,
                                     static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (result > 0) {
            done += static_cast<std::size_t>(result);
        } else if (result == 0) {
            throw Failure(errorText(EIO));
        } else if (errno != EINTR) {
            throw Failure(errorText(errno));
        }
    }
}

// Renames `from` to `to` unless something is already at `to`. Gives 0 or the error number, EEXIST when the name
// is taken. Where the file system cannot rename without replacing, a hard link and an unlink do the same.
int moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// A move that never replaces: 0 or the error number, EEXIST when the name is taken.
using Move = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Moves the file into the folder under `name`, or under the first numbered copy of it in `style` that is free,
// never replacing anything, also when another process takes the chosen name in between (up to 100 times). Gives
// the final path or the error number of the failed move. `move` is the move itself.
std::variant<std::filesystem::path, int> moveToFreeName(const std::filesystem::path& from,
                                                        const std::filesystem::path& folder, std::string_view name,
                                                        RillvaneCore::DuplicateNaming style,
                                                        const Move& move = moveWithoutReplacing);

} // namespace Rillvane::Posix
