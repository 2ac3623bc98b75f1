#include "RillvaneLinux/PartialIdentity.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/random.h>
#include <sys/xattr.h>

namespace RillvaneLinux::PartialIdentity {

namespace {

// Far more than a mark of ours needs: a longer value is someone else's.
constexpr std::size_t longestMark = 128;

std::optional<std::int64_t> birthOf(int descriptor) {
    struct statx facts {};
    if (::statx(descriptor, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &facts) != 0 ||
        (facts.stx_mask & STATX_BTIME) == 0) {
        return std::nullopt; // an older kernel, or a file system that keeps no birth time
    }
    return static_cast<std::int64_t>(facts.stx_btime.tv_sec) * 1'000'000'000 + facts.stx_btime.tv_nsec;
}

// 16 random bytes as hexadecimal text; absent when the system has no randomness to give.
std::optional<std::string> freshMark() {
    std::array<unsigned char, 16> bytes{};
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        done += static_cast<std::size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

} // namespace

Found read(int descriptor, const struct stat& facts) {
    Found found{.identity = RillvaneCore::FileIdentity{.device = static_cast<std::int64_t>(facts.st_dev),
                                                       .inode = static_cast<std::int64_t>(facts.st_ino),
                                                       .born = birthOf(descriptor),
                                                       .mark = std::nullopt}};
    std::array<char, longestMark> value{};
    ssize_t size = -1;
    do {
        size = ::fgetxattr(descriptor, markAttribute, value.data(), value.size());
    } while (size < 0 && errno == EINTR);
    if (size >= 0) {
        found.identity.mark.emplace(value.data(), static_cast<std::size_t>(size));
        found.marksKept = true;
    } else {
        // No mark (ENODATA), or one too long to be ours (ERANGE), tells as much as a mark; a file system without
        // attributes (ENOTSUP), or one that fails to read them, tells nothing.
        found.marksKept = errno == ENODATA || errno == ERANGE;
    }
    return found;
}

bool isSame(const RillvaneCore::FileIdentity& expected, const Found& found) {
    const RillvaneCore::FileIdentity& is = found.identity;
    if (expected.device != is.device || expected.inode != is.inode) {
        return false;
    }
    if (expected.born && is.born && *expected.born != *is.born) {
        return false;
    }
    // A file that carries a mark the record never knew (an earlier version's file, marked when this version first
    // opened it, then a kill before the list said so) is judged by the rest.
    return !expected.mark || !found.marksKept || is.mark == expected.mark;
}

namespace {

// Puts a fresh mark on the file unless it has one; what it tells then, or absent when no mark could be put there.
std::optional<Found> markAnew(int descriptor, const struct stat& facts) {
    const std::optional<std::string> mark = freshMark();
    // Only where there is none: a mark another holder put there meanwhile is read back rather than replaced.
    if (!mark ||
        (::fsetxattr(descriptor, markAttribute, mark->data(), mark->size(), XATTR_CREATE) != 0 && errno != EEXIST)) {
        return std::nullopt;
    }
    // Read back, so that a file system that takes attributes without keeping them never has its own file judged by
    // a mark it lost: it is judged as one that keeps none.
    Found now = read(descriptor, facts);
    if (!now.identity.mark) {
        now.marksKept = false;
    }
    return now;
}

} // namespace

Found marked(int descriptor, Found found) {
    if (found.identity.mark || !found.marksKept) {
        return found;
    }
    struct stat facts {};
    if (::fstat(descriptor, &facts) != 0) {
        return found;
    }
    return markAnew(descriptor, facts).value_or(found);
}

Found markedFresh(int descriptor, const struct stat& facts) {
    // A file system without user attributes refuses the mark; what is read then says it keeps none.
    if (auto now = markAnew(descriptor, facts)) {
        return *now;
    }
    return read(descriptor, facts);
}

} // namespace RillvaneLinux::PartialIdentity
