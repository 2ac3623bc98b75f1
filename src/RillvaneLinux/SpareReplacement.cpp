#include "RillvaneLinux/SpareReplacement.h"

#include "System/AtomicFile.h"
#include "System/Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace Rillvane {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int code) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

int openSpare(const std::filesystem::path& spare, int extra) {
    // Non-blocking, so that a FIFO put in its place is opened (and then refused) rather than waited on.
    for (;;) {
        const int fd = ::open(spare.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | extra,
                              System::privateFileMode);
        if (fd >= 0 || errno != EINTR) {
            return fd;
        }
    }
}

// The spare, open for writing: the one left by the last replacement when it is ours alone, else a new one; none when
// its name cannot be freed.
System::Descriptor claimSpare(const std::filesystem::path& spare) {
    System::Descriptor fd(openSpare(spare, 0));
    struct stat info {};
    const bool usable = fd && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                        info.st_uid == ::geteuid();
    if (usable) {
        if ((info.st_mode & 07777) != System::privateFileMode && ::fchmod(fd.get(), System::privateFileMode) != 0) {
            fail("cannot set the mode of", spare, errno);
        }
        return fd;
    }
    // A link, a second name of another file, a folder or anything else: it goes, and a new file takes its name.
    fd.close();
    std::error_code ignored;
    std::filesystem::remove(spare, ignored);
    return System::Descriptor(openSpare(spare, O_EXCL));
}

SpareReplacement::Identity identityOf(const struct stat& info) {
    const auto nanoseconds = [](const timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    return {.device = static_cast<std::uint64_t>(info.st_dev),
            .inode = static_cast<std::uint64_t>(info.st_ino),
            .size = static_cast<std::int64_t>(info.st_size),
            .modified = nanoseconds(info.st_mtim),
            .changed = nanoseconds(info.st_ctim)};
}

} // namespace

std::filesystem::path SpareReplacement::spareOf(const std::filesystem::path& file) {
    return file.parent_path() / ("." + file.filename().string() + ".spare");
}

SpareReplacement::SpareReplacement(std::filesystem::path file, std::string_view bytes, std::optional<Known> known)
    : file_(std::move(file)), spare_(spareOf(file_)) {
    System::Descriptor fd = claimSpare(spare_);
    if (!fd) {
        fallback_.emplace(file_, bytes);
        return;
    }
    try {
        struct stat info {};
        std::size_t trusted = 0;
        if (known && ::fstat(fd.get(), &info) == 0 && identityOf(info) == known->spare) {
            trusted = std::min({known->bytes, bytes.size(), static_cast<std::size_t>(info.st_size)});
        }
        writeChanged(fd.get(), bytes, trusted);
        // The data and the length; the times need not survive a crash.
        if (::fdatasync(fd.get()) != 0) {
            fail("cannot sync", spare_, errno);
        }
        if (::fstat(fd.get(), &info) == 0) {
            written_ = identityOf(info);
        }
        if (const int code = fd.close(); code != 0) {
            fail("cannot close", spare_, code);
        }
    } catch (const std::filesystem::filesystem_error&) {
        // After a failed write or sync the spare's cached pages may not be what the disk holds, and the next save
        // would trust them: it starts from a new file instead.
        fd.close();
        ::unlink(spare_.c_str());
        throw;
    }
}

void SpareReplacement::writeChanged(int fd, std::string_view bytes, std::size_t trusted) const {
    // Written over in place, and only the pages whose bytes differ from what the spare holds: its other pages were
    // synced when it was last written, and a list of thousands mostly repeats itself from one save to the next, so
    // the sync writes a few pages instead of the whole list. The old contents are read back rather than
    // remembered, so that what is skipped is what the file really holds, except for the leading bytes the caller
    // knows this very file to hold.
    constexpr std::size_t page = 4096;
    constexpr std::size_t chunk = 16 * page; // small enough to come from the heap rather than a new mapping
    struct stat info {};
    const std::size_t held = ::fstat(fd, &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
    const auto old = std::make_unique_for_overwrite<char[]>(chunk);
    const auto writeRun = [&](std::size_t from, std::size_t to) {
        while (from < to) {
            const ssize_t n = ::pwrite(fd, bytes.data() + from, to - from, static_cast<off_t>(from));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                fail("cannot write", spare_, n < 0 ? errno : EIO);
            }
            from += static_cast<std::size_t>(n);
        }
    };
    std::optional<std::size_t> runStart; // the first differing page of a run not written yet
    for (std::size_t at = trusted / chunk * chunk; at < bytes.size(); at += chunk) {
        const std::size_t length = std::min(chunk, bytes.size() - at);
        std::size_t read = 0;
        while (at + read < held && read < length) {
            const ssize_t n = ::pread(fd, old.get() + read, length - read, static_cast<off_t>(at + read));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break; // what could not be read is written
            }
            read += static_cast<std::size_t>(n);
        }
        for (std::size_t offset = 0; offset < length; offset += page) {
            const std::size_t size = std::min(page, length - offset);
            const bool same = at + offset + size <= trusted ||
                              (offset + size <= read &&
                               std::string_view(old.get() + offset, size) == bytes.substr(at + offset, size));
            if (!same && !runStart) {
                runStart = at + offset;
            } else if (same && runStart) {
                writeRun(*runStart, at + offset);
                runStart.reset();
            }
        }
    }
    if (runStart) {
        writeRun(*runStart, bytes.size());
    }
    while (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
        if (errno != EINTR) {
            fail("cannot write", spare_, errno);
        }
    }
}

void SpareReplacement::place() {
    if (fallback_) {
        fallback_->place();
        return;
    }
    struct stat info {};
    // Only a regular file is swapped with: a folder in its place must refuse the replacement, not be moved aside.
    bool swapped = false;
    if (::lstat(file_.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        swapped = ::renameat2(AT_FDCWD, spare_.c_str(), AT_FDCWD, file_.c_str(), RENAME_EXCHANGE) == 0;
    }
    if (!swapped && ::rename(spare_.c_str(), file_.c_str()) != 0) {
        const int code = errno;
        ::unlink(spare_.c_str());
        fail("cannot replace", file_, code);
    }
    if (const int code = System::syncFolder(file_.parent_path().empty() ? "." : file_.parent_path()); code != 0) {
        fail("cannot sync folder", file_.parent_path(), code);
    }
    if (swapped && ::lstat(spare_.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        left_ = identityOf(info);
    }
}

} // namespace Rillvane
