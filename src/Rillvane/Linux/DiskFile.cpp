/*
 * Keeps one descriptor open for positioned writes, resizing, syncing and closing, with a single
 * mutex around each operation. The public methods take `lock_` and the `Locked` helpers expect it
 * held; the mutex is not recursive, so a helper that locked again would deadlock. The text of a
 * failed fsync stays in `syncFailure_`, which outlives the descriptor, so a failure met while
 * closing still reaches a later sync.
 */
#include "Rillvane/Linux/DiskFile.h"

#include "Rillvane/Linux/Posix.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Rillvane {

namespace {

int openFile(const std::filesystem::path& path, bool truncate) {
    // With O_NOFOLLOW, a link as the last part of the path makes the open fail with ELOOP.
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : 0);
    for (;;) {
        const int fd = ::open(path.c_str(), flags, 0644);
        if (fd >= 0 || errno != EINTR) {
            return fd;
        }
    }
}

} // namespace

DiskFile::DiskFile(const System::Url& url, bool truncate) : startedEmpty_(truncate) {
    auto path = Posix::localPath(url);
    if (!path) {
        throw Failure(Posix::errorText(EINVAL));
    }
    path_ = std::move(*path);
    descriptor_ = System::Descriptor(openFile(path_, truncate));
    if (!descriptor_) {
        // Copied first, since building the text may change errno.
        const int code = errno;
        throw Failure(Posix::errorText(code), code == ENOENT);
    }
}

DiskFile::~DiskFile() {
    std::lock_guard guard(lock_);
    closeLocked();
}

void DiskFile::write(std::span<const std::byte> bytes, std::int64_t offset) {
    std::lock_guard guard(lock_);
    if (!descriptor_) {
        throw Failure(std::string(closedMessage));
    }
    const int fd = descriptor_.get();
    // pwrite takes its own offset, so writers share no file position.
    Posix::writeFully<Failure>(bytes, offset, [fd](const std::byte* data, std::size_t size, off_t at) {
        return ::pwrite(fd, data, size, at);
    });
}

void DiskFile::sync() {
    std::lock_guard guard(lock_);
    syncLocked();
}

void DiskFile::close() {
    std::lock_guard guard(lock_);
    closeLocked();
}

void DiskFile::setLength(std::int64_t length) {
    std::lock_guard guard(lock_);
    if (!descriptor_) {
        throw Failure(std::string(closedMessage));
    }
    if (length < 0) {
        throw Failure(Posix::errorText(EINVAL));
    }
    while (::ftruncate(descriptor_.get(), static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) {
            throw Failure(Posix::errorText(errno));
        }
    }
}

void DiskFile::syncLocked() {
    // Tested before the descriptor, so that a closed file still reports its failed sync.
    if (syncFailure_) {
        throw Failure(*syncFailure_);
    }
    if (!descriptor_) {
        return;
    }
    while (::fsync(descriptor_.get()) != 0) {
        if (errno != EINTR) {
            syncFailure_ = Posix::errorText(errno);
            throw Failure(*syncFailure_);
        }
    }
}

void DiskFile::closeLocked() {
    if (!descriptor_) {
        return;
    }
    // The destructor comes through here too, and an exception leaving it would end the program.
    try {
        syncLocked();
    } catch (const Failure&) {
        // Kept in `syncFailure_` for whoever syncs next; closing goes on.
    }
    descriptor_.close(); // a failed close is not retried: Linux frees the number all the same
}

} // namespace Rillvane
