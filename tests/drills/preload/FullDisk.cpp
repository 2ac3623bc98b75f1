// Preloaded into the application, makes one folder behave like a full disk where no small file system can be
// mounted: while the file named by DRILL_FULL_FILLER exists, writes into files of the folder DRILL_FULL_FOLDER
// succeed for DRILL_FULL_BYTES bytes in all and then fail with ENOSPC, the last one short as on a real disk, and the
// folder's volume reports what is left of those bytes as its free space. Deleting the filler frees the space.
// Everything else passes straight through.

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

struct Limits {
    std::string folder;
    std::string filler;
    long long budget = 0;
    bool active = false;
};

const Limits& limits() {
    // Never destroyed: threads of the process still write while its exit handlers run.
    static const Limits* read = [] {
        auto* made = new Limits;
        const char* folder = std::getenv("DRILL_FULL_FOLDER");
        const char* filler = std::getenv("DRILL_FULL_FILLER");
        const char* bytes = std::getenv("DRILL_FULL_BYTES");
        if (folder != nullptr && filler != nullptr && bytes != nullptr) {
            made->folder = std::string(folder) + "/";
            made->filler = filler;
            made->budget = std::atoll(bytes);
            made->active = true;
        }
        return made;
    }();
    return *read;
}

std::atomic<long long> used{0};

template <class Function> Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Whether the filler is there, so that the budget holds.
bool filled() {
    const Limits& rules = limits();
    struct stat info {};
    return rules.active && ::stat(rules.filler.c_str(), &info) == 0;
}

// Whether writes to the descriptor count against the budget now.
bool limited(int fd) {
    const Limits& rules = limits();
    if (!filled()) {
        return false;
    }
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0) {
        return false;
    }
    return std::string_view(target, static_cast<std::size_t>(length)).starts_with(rules.folder);
}

// How many of `wanted` bytes may be written: the rest of the budget, reserved at once so that writers on several
// threads never pass it together. 0 means the disk is full.
long long reserve(long long wanted) {
    long long before = used.load();
    for (;;) {
        const long long left = limits().budget - before;
        if (left <= 0) {
            return 0;
        }
        const long long granted = wanted < left ? wanted : left;
        if (used.compare_exchange_weak(before, before + granted)) {
            return granted;
        }
    }
}

// Gives back what was reserved but not written.
void unreserve(long long unused) {
    if (unused > 0) {
        used -= unused;
    }
}

template <class Write> ssize_t limitedWrite(int fd, size_t size, Write&& write) {
    if (size == 0 || !limited(fd)) {
        return write(size);
    }
    const long long granted = reserve(static_cast<long long>(size));
    if (granted == 0) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t wrote = write(static_cast<size_t>(granted));
    unreserve(granted - (wrote > 0 ? wrote : 0));
    return wrote;
}

template <class Allocate> int limitedAllocate(int fd, off_t length, Allocate&& allocate, bool errorAsResult) {
    if (length <= 0 || !limited(fd)) {
        return allocate();
    }
    const long long granted = reserve(static_cast<long long>(length));
    if (granted < static_cast<long long>(length)) {
        unreserve(granted);
        if (errorAsResult) {
            return ENOSPC;
        }
        errno = ENOSPC;
        return -1;
    }
    return allocate();
}

// Whether the path is the folder or lies inside it, while the budget holds.
bool limitedPath(const char* path) {
    if (path == nullptr || !filled()) {
        return false;
    }
    const std::string given = std::string(path) + "/";
    return given.starts_with(limits().folder);
}

// The volume's answer with what is left of the budget as its free space.
void shrink(struct statvfs& volume) {
    const long long left = limits().budget - used.load();
    const unsigned long unit = volume.f_frsize != 0 ? volume.f_frsize : 4096;
    const auto blocks = static_cast<fsblkcnt_t>(left > 0 ? static_cast<unsigned long long>(left) / unit : 0);
    volume.f_bavail = blocks < volume.f_bavail ? blocks : volume.f_bavail;
    volume.f_bfree = volume.f_bavail < volume.f_bfree ? volume.f_bavail : volume.f_bfree;
}

} // namespace

extern "C" {

int statvfs(const char* path, struct statvfs* volume) {
    static const auto next = real<int (*)(const char*, struct statvfs*)>("statvfs");
    const int result = next(path, volume);
    if (result == 0 && limitedPath(path)) {
        shrink(*volume);
    }
    return result;
}

ssize_t write(int fd, const void* buffer, size_t size) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    return limitedWrite(fd, size, [&](size_t count) { return next(fd, buffer, count); });
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return limitedWrite(fd, size, [&](size_t count) { return next(fd, buffer, count, offset); });
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return limitedWrite(fd, size, [&](size_t count) { return next(fd, buffer, count, offset); });
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
    static const auto next = real<int (*)(int, int, off_t, off_t)>("fallocate");
    return limitedAllocate(
        fd, length, [&] { return next(fd, mode, offset, length); }, false);
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
    static const auto next = real<int (*)(int, int, off64_t, off64_t)>("fallocate64");
    return limitedAllocate(
        fd, length, [&] { return next(fd, mode, offset, length); }, false);
}

int posix_fallocate(int fd, off_t offset, off_t length) {
    static const auto next = real<int (*)(int, off_t, off_t)>("posix_fallocate");
    return limitedAllocate(
        fd, length, [&] { return next(fd, offset, length); }, true);
}

} // extern "C"
