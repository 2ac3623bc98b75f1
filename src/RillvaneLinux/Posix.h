#pragma once

#include "RillvaneCore/DuplicateNaming.h"
#include "RillvaneEngine/Ports.h"
#include "RillvaneLinux/PartialIdentity.h"
#include "System/Descriptor.h"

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
#include <sys/stat.h>
#include <sys/types.h>
#include <variant>

// The POSIX calls the disk adapters share: the failures error numbers stand for, complete positioned writes and
// moves that never replace a file.
namespace RillvaneLinux::Posix {

// The failure an error number stands for, in the system's words: missing for ENOENT, exists for EEXIST, not
// permitted for EACCES, EPERM and EROFS, no space for ENOSPC and EDQUOT, other for the rest.
RillvaneEngine::FileFailure fileFailure(int code);
// The same, to throw.
RillvaneEngine::FileError fileError(int code);

// Writes every byte at `offset` through `write`, a call like pwrite(2) that sets errno: interrupted calls are
// repeated and partial writes continued. A call that writes nothing while bytes remain is an I/O error, since
// repeating it would spin for ever. Throws `Failure` (a FileError) with the system's text.
template <class Failure, class PositionedWrite>
void writeFully(std::span<const std::byte> bytes, std::int64_t offset, PositionedWrite&& write) {
    if (bytes.empty()) {
        return;
    }
    if (offset < 0) {
        throw Failure(fileFailure(EINVAL));
    }
    if (static_cast<std::uint64_t>(offset) > std::numeric_limits<std::int64_t>::max() - bytes.size()) {
        throw Failure(fileFailure(EFBIG));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t result = write(bytes.data() + done, bytes.size() - done,
                                     static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (result > 0) {
            done += static_cast<std::size_t>(result);
        } else if (result == 0) {
            throw Failure(fileFailure(EIO));
        } else if (errno != EINTR) {
            throw Failure(fileFailure(errno));
        }
    }
}

// Renames `from` to `to` unless something is already at `to`. Gives 0 or the error number, EEXIST when the name
// is taken. Where the file system cannot rename without replacing, a hard link and an unlink do the same.
int moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
// The same for names relative to folder descriptors (AT_FDCWD for the working folder).
int moveWithoutReplacingAt(int fromFolder, const char* from, int toFolder, const char* to);

// A move that never replaces: 0 or the error number, EEXIST when the name is taken.
using Move = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Moves the file into the folder under `name`, or under the first numbered copy of it in `style` that is free,
// never replacing anything, also when another process takes the chosen name in between (up to 100 times). Gives
// the final path or the error number of the failed move. `move` is the move itself.
std::variant<std::filesystem::path, int> moveToFreeName(const std::filesystem::path& from,
                                                        const std::filesystem::path& folder, std::string_view name,
                                                        RillvaneCore::DuplicateNaming style,
                                                        const Move& move = moveWithoutReplacing);

// Where a file lies on its volume: two names of one file have equal identities.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};
Identity identityOf(const struct stat& facts);

// The sentences a refused entry fails with.
inline constexpr std::string_view linkInPlace = "A link was put in its place.";
inline constexpr std::string_view notAFile = "Something other than a file is in its place.";
inline constexpr std::string_view secondName = "It has a second name elsewhere, so it isn't this download's own file.";
inline constexpr std::string_view anotherFile = "Another file was put in its place.";

// A file opened by its name relative to its folder's descriptor, which is kept open beside it so that later steps
// (a move, a rename back) name the entry relative to the same folder.
struct Entry {
    System::Descriptor folder;
    System::Descriptor file;
    std::string name;
    Identity identity;
    PartialIdentity::Found found; // what tells it from a file made later at its name
};

// Opens the folder holding `path` (its own path may pass through links: the folder is the user's choice).
// Throws a FileError with the system's text.
System::Descriptor openFolder(const std::filesystem::path& folder);
// Opens the last component of `path` in its folder with `flags` added (O_CREAT | O_EXCL, say), never through a
// link and without waiting, so that a FIFO or a device at the name never blocks. Refuses what isn't a regular file;
// with `alone`, also a file with a second name (a hard link could lead anywhere) and, when `expected` is given, a
// file other than that one (`PartialIdentity::isSame`). Throws a FileError with the system's text or one of the
// sentences above.
Entry openEntry(const std::filesystem::path& path, int flags, bool alone,
                const std::optional<RillvaneCore::FileIdentity>& expected = std::nullopt);

// Unlinks the last component of `path` from its folder when it is a regular file and, with `expected`, that very
// file (`PartialIdentity::isSame`, which opens it to read its mark); a link, a folder or anything else at the name,
// another file, and a file that can't be opened to tell, stay. Absent when it is gone (or nothing was there);
// otherwise the sentence above saying why it stays, or the system's text of a failed open or unlink.
std::optional<std::string> removeEntry(const std::filesystem::path& path,
                                       const std::optional<RillvaneCore::FileIdentity>& expected);

} // namespace RillvaneLinux::Posix
