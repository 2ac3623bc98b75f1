#include "Rillvane/Linux/SpareReplacement.h"

#include "System/AtomicFile.h"
#include "System/Descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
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

} // namespace

std::filesystem::path SpareReplacement::spareOf(const std::filesystem::path& file) {
    return file.parent_path() / ("." + file.filename().string() + ".spare");
}

SpareReplacement::SpareReplacement(std::filesystem::path file, std::string_view bytes)
    : file_(std::move(file)), spare_(spareOf(file_)) {
    System::Descriptor fd = claimSpare(spare_);
    if (!fd) {
        fallback_.emplace(file_, bytes);
        return;
    }
    // Written over in place: the blocks of the old contents are reused, and only the length is set afterwards.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail("cannot write", spare_, n < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(n);
    }
    while (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) {
        if (errno != EINTR) {
            fail("cannot write", spare_, errno);
        }
    }
    // The data and the length; the times need not survive a crash.
    if (::fdatasync(fd.get()) != 0) {
        fail("cannot sync", spare_, errno);
    }
    if (const int code = fd.close(); code != 0) {
        fail("cannot close", spare_, code);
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
}

} // namespace Rillvane
