/*
 * Reads a regular file into a string through a raw descriptor. The type check uses fstat on the
 * descriptor already open, so it describes the same file that is then read. The size found there
 * only guides the reservation: the loop goes on to the end of the file or the limit, whatever that
 * size was.
 */
#include "System/ReadFile.h"

#include "System/Descriptor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace System {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int code) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

} // namespace

std::optional<std::string> readFile(const std::filesystem::path& file, std::size_t limit, std::size_t spare) {
    // O_NOCTTY keeps a terminal at this path from becoming the controlling one before the type
    // check turns it away.
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        fail("cannot open", file, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        fail("cannot read", file, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        fail("cannot read", file, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    std::string bytes;
    // Sized to the file up front: grown by doubling, a long file would be held in a buffer of up to twice its size.
    if (info.st_size > 0) {
        const std::size_t size = std::min(static_cast<std::size_t>(info.st_size), limit);
        // The cap on `spare` keeps a huge request from wrapping the sum round to a small number.
        bytes.reserve(size + std::min(spare, std::numeric_limits<std::size_t>::max() / 2 - size));
    }
    std::array<char, 65536> buffer;
    while (bytes.size() < limit) {
        // Never asks for more than the limit still allows: with a limit of 70000, a full first
        // read of 65536 leaves 4464.
        const ssize_t count = ::read(fd.get(), buffer.data(), std::min(buffer.size(), limit - bytes.size()));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot read", file, errno);
        }
        if (count == 0) {
            break;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
    }
    return bytes;
}

} // namespace System
