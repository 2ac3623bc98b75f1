/*
 * Opens the lock file and tries flock once without waiting, so a second process learns at once
 * that the lock is taken.
 */
#include "RillvaneShell/InstanceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>

namespace RillvaneShell {

std::optional<InstanceLock> InstanceLock::acquire(const std::filesystem::path& file) {
    // O_NOFOLLOW makes a symbolic link at this path fail the open, which throws.
    System::Descriptor descriptor(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!descriptor) {
        throw std::system_error(errno, std::generic_category(), "open " + file.string());
    }
    // A signal's EINTR goes round again.
    while (::flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "flock " + file.string());
        }
    }
    return InstanceLock(std::move(descriptor));
}

} // namespace RillvaneShell
