/*
 * Reads a file whole into a string and narrows files to mode 0600, telling of trouble through an
 * error number, an exception or, for a list kept aside, not at all.
 */
#include "RillvaneLinux/ListFiles.h"

#include "RillvaneEngine/Log.h"
#include "System/Descriptor.h"
#include "System/ReadFile.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace RillvaneLinux::ListFiles {

int readFile(const std::filesystem::path& path, std::string& text) {
    try {
        std::optional<std::string> bytes = System::readFile(path, std::numeric_limits<std::size_t>::max());
        // A read that gives no bytes object is reported as ENOENT, so callers tell it apart by
        // number like other failures; `text` changes only on success.
        if (!bytes) {
            return ENOENT;
        }
        text = std::move(*bytes);
        return 0;
    } catch (const std::filesystem::filesystem_error& error) {
        return error.code().value();
    }
}

void makePrivate(const std::filesystem::path& file) {
    const System::Descriptor made(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!made) {
        throw std::filesystem::filesystem_error("open", file, std::error_code(errno, std::generic_category()));
    }
    // The mode passed to open applies only to a file it creates, so an existing one, say at 0644,
    // is narrowed here.
    struct stat info {};
    if (::fstat(made.get(), &info) == 0 && (info.st_mode & 0777) != 0600) {
        ::fchmod(made.get(), 0600);
    }
}

void makePrivateInPlace(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file check then leaves
    // alone.
    const System::Descriptor opened(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (opened && ::fstat(opened.get(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0777) != 0600) {
        ::fchmod(opened.get(), 0600);
    }
}

void logProblem(const std::string& what, const std::string& problem) {
    RillvaneEngine::Log::files().error([&] { return what + ": " + problem; });
}

} // namespace RillvaneLinux::ListFiles
