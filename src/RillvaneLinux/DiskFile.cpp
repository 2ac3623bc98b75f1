#include "RillvaneLinux/DiskFile.h"

#include "RillvaneLinux/Posix.h"
#include "System/ErrorText.h"
#include "System/LocalPath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RillvaneLinux {

namespace {

int openFile(const std::filesystem::path& path, bool truncate) {
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : 0);
    for (;;) {
        const int fd = ::open(path.c_str(), flags, 0644);
        if (fd >= 0 || errno != EINTR) {
            return fd;
        }
    }
}

} // namespace

DiskFile::DiskFile(const System::Url& url, bool truncate, std::shared_ptr<System::SerialQueue> closer)
    : url_(url), startedEmpty_(truncate), closer_(std::move(closer)) {
    auto path = System::localPath(url);
    if (!path) {
        throw Failure(System::errorText(EINVAL));
    }
    path_ = std::move(*path);
    descriptor_ = openFile(path_, truncate);
    if (descriptor_ < 0) {
        const int code = errno;
        throw Failure(Posix::fileFailure(code));
    }
    writable_ = true;
}

DiskFile::DiskFile(const System::Url& url, System::Descriptor descriptor, bool startedEmpty,
                   std::shared_ptr<System::SerialQueue> closer, std::optional<RillvaneCore::FileIdentity> identity)
    : url_(url), startedEmpty_(startedEmpty), identity_(std::move(identity)), closer_(std::move(closer)) {
    path_ = System::localPath(url).value_or(std::filesystem::path());
    descriptor_ = descriptor.release();
    writable_ = descriptor_ >= 0;
}

DiskFile::~DiskFile() {
    std::unique_lock guard(lock_);
    closeLocked();
}

void DiskFile::write(std::span<const std::byte> bytes, std::int64_t offset) {
    std::shared_lock guard(lock_);
    if (!writable_.load() || descriptor_ < 0) {
        throw Failure(std::string(closedMessage));
    }
    const int fd = descriptor_;
    {
        std::lock_guard writing(writeLock_);
        Posix::writeFully<Failure>(bytes, offset, [fd](const std::byte* data, std::size_t size, off_t at) {
            return ::pwrite(fd, data, size, at);
        });
    }
    writes_.fetch_add(1);
    writeBack(offset, bytes.size());
    syncEarlyAfter(bytes.size());
}

void DiskFile::syncEarlyAfter(std::size_t written) {
    // Starting the write-back is not enough to make the last sync cheap: on a disk with a write cache (a virtual
    // machine's above all) the sync's cache flush costs in proportion to what was written since the one before, so a
    // large file synced once at its end waits there for all of it, about as long again as the download took. Synced
    // every few dozen MiB on the closer's thread while the transfers go on writing, the flushes overlap the download
    // and the final sync has at most the last stretch left. Small files never reach it.
    if (!closer_) {
        return;
    }
    const auto size = static_cast<std::int64_t>(written);
    const std::int64_t before = unsyncedBytes_.fetch_add(size);
    if (before + size < earlySyncBytes || earlySyncQueued_.exchange(true)) {
        return;
    }
    closer_->async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        self->unsyncedBytes_ = 0;
        self->earlySyncQueued_ = false;
        std::shared_lock guard(self->lock_);
        try {
            self->syncShared();
        } catch (const Failure&) {
            // Kept in `syncFailure_`: the engine's own sync before the file is read reports it.
        }
    });
}

void DiskFile::writeBack(std::int64_t offset, std::size_t size) const {
    // The disk takes the bytes as they come rather than all at the end, so that the sync that makes a finished
    // download durable (or a save's progress) has little left to wait for, and the syncs of a save's files, one
    // after another, find their bytes on the way already. Only a start: it waits for no write, and whatever goes
    // wrong on the way is the next sync's to report.
    ::sync_file_range(descriptor_, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

void DiskFile::writeLater(std::vector<std::byte> bytes, std::int64_t offset) {
    std::shared_lock guard(lock_);
    if (!writable_.load() || descriptor_ < 0) {
        throw Failure(std::string(closedMessage));
    }
    {
        std::lock_guard pending(pendingLock_);
        pending_.push_back({std::move(bytes), offset});
    }
    writes_.fetch_add(1);
}

void DiskFile::writePending() {
    std::lock_guard writing(pendingWriteLock_);
    std::vector<Pending> pending;
    {
        std::lock_guard guard(pendingLock_);
        pending.swap(pending_);
    }
    if (pending.empty() || descriptor_ < 0) {
        return;
    }
    const int fd = descriptor_;
    try {
        std::lock_guard serial(writeLock_);
        for (const Pending& item : pending) {
            Posix::writeFully<Failure>(
                std::span<const std::byte>(item.bytes), item.offset,
                [fd](const std::byte* data, std::size_t size, off_t at) { return ::pwrite(fd, data, size, at); });
        }
    } catch (const Failure& failure) {
        std::lock_guard guard(syncLock_);
        if (!syncFailure_) {
            syncFailure_ = failure.failure();
        }
        throw Failure(*syncFailure_);
    }
}

void DiskFile::sync() {
    std::shared_lock guard(lock_);
    syncShared();
}

void DiskFile::close() {
    if (!writable_.exchange(false)) {
        return;
    }
    if (closer_) {
        closer_->async([self = shared_from_this()] {
            std::unique_lock guard(self->lock_);
            self->closeLocked();
        });
        return;
    }
    std::unique_lock guard(lock_);
    closeLocked();
}

void DiskFile::setLength(std::int64_t length) {
    std::shared_lock guard(lock_);
    if (descriptor_ < 0) {
        throw Failure(std::string(closedMessage));
    }
    if (length < 0) {
        throw Failure(System::errorText(EINVAL));
    }
    while (::ftruncate(descriptor_, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) {
            throw Failure(Posix::fileFailure(errno));
        }
    }
}

std::optional<std::int64_t> DiskFile::length() const {
    std::shared_lock guard(lock_);
    if (descriptor_ < 0) {
        throw Failure(std::string(closedMessage));
    }
    struct stat facts {};
    if (::fstat(descriptor_, &facts) != 0) {
        throw Failure(Posix::fileFailure(errno));
    }
    return static_cast<std::int64_t>(facts.st_size);
}

void DiskFile::syncShared() {
    writePending();
    // Taken before the sync: writes that finish while it runs are left to the next one.
    const std::uint64_t covered = writes_.load();
    {
        std::lock_guard failure(syncLock_);
        if (syncFailure_) {
            throw Failure(*syncFailure_);
        }
        if (descriptor_ < 0 || (covered == syncedWrites_ && syncCount_.load() > 0)) {
            return;
        }
    }
    int code = 0;
    while (::fsync(descriptor_) != 0) {
        if (errno != EINTR) {
            code = errno;
            break;
        }
    }
    syncCount_.fetch_add(1);
    std::lock_guard failure(syncLock_);
    if (code != 0) {
        if (!syncFailure_) {
            syncFailure_ = Posix::fileFailure(code);
        }
        throw Failure(*syncFailure_);
    }
    if (syncFailure_) {
        throw Failure(*syncFailure_);
    }
    syncedWrites_ = std::max(syncedWrites_, covered);
}

void DiskFile::closeLocked() {
    writable_ = false;
    if (descriptor_ < 0) {
        return;
    }
    try {
        syncShared();
    } catch (const Failure&) {
        // Kept in `syncFailure_` for whoever syncs next; closing goes on.
    }
    // Linux frees the number even when close fails, so it is not retried.
    ::close(descriptor_);
    descriptor_ = -1;
}

} // namespace RillvaneLinux
