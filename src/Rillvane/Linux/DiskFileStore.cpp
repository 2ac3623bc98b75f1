/*
 * Runs the file work of downloads on serial queues and posts each result to the main queue.
 * Creating, removing and measuring space share the disk queue, so a create asked for after a
 * remove of the same path runs after it. Hashing and finishing use the files queue, where a long
 * checksum holds up neither of those. `removing_`, guarded by `removingLock_`, is how `exists`, on
 * the caller's thread, learns of removals still waiting on the disk queue. Errors travel inside a
 * Result, except in `open`, which throws.
 */
#include "Rillvane/Linux/DiskFileStore.h"

#include "Rillvane/Linux/DiskFile.h"
#include "Rillvane/Linux/Posix.h"
#include "RillvaneEngine/Log.h"
#include "System/ThreadName.h"
#include "System/Descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace Rillvane {

using RillvaneCore::Checksum;
using RillvaneEngine::FileError;
using RillvaneEngine::Result;

namespace {

constexpr std::size_t blockSize = 1 << 20;

// The throwing form of the path lookup, for `create`, whose catch turns the error into its Result.
std::filesystem::path requirePath(const System::Url& url) {
    auto path = Posix::localPath(url);
    if (!path) {
        throw Posix::fileError(EINVAL);
    }
    return std::move(*path);
}

const EVP_MD* digestFor(Checksum::Algorithm algorithm) {
    switch (algorithm) {
    case Checksum::Algorithm::sha256:
        return EVP_sha256();
    case Checksum::Algorithm::sha1:
        return EVP_sha1();
    case Checksum::Algorithm::md5:
        return EVP_md5();
    }
    // Reached only by a value outside the enumeration.
    return nullptr;
}

// OpenSSL's own reason, when it gives one (a digest a restricted build refuses, say).
FileError digestError() {
    // Takes the oldest entry of this thread's OpenSSL error queue. The rest is cleared, or a later
    // failure on the same thread could report a stale reason.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr) {
        return FileError(reason);
    }
    return Posix::fileError(ENOTSUP);
}

// Two digits a byte, high half first: 0xa7 gives 10 and 7, so "a7". A SHA-256 digest of 32 bytes
// becomes 64 characters.
std::string hex(const unsigned char* bytes, unsigned size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (unsigned i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

// Feeds the file to the digest block by block, so memory use stays the same whatever the file's
// size. It blocks until the whole file is read, which is why `checksum` calls it on the files
// queue.
Result<std::string> digestOf(const System::Url& file, Checksum::Algorithm algorithm) {
    auto path = Posix::localPath(file);
    if (!path) {
        return Posix::fileError(EINVAL);
    }
    System::Descriptor fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return Posix::fileError(errno);
    }
    // The deleter frees the context on every return below, the early error ones included.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), digestFor(algorithm), nullptr) != 1) {
        return digestError();
    }
    std::vector<unsigned char> block(blockSize);
    for (;;) {
        const ssize_t count = ::read(fd.get(), block.data(), block.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Posix::fileError(errno);
        }
        // Zero means the end of the file. An empty file gets here at once and yields the digest of
        // no bytes, not an error.
        if (count == 0) {
            break;
        }
        // A read may return less than a full block, so only the `count` bytes just read are
        // hashed; the rest of the buffer is left from earlier rounds.
        if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(count)) != 1) {
            return digestError();
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) {
        return digestError();
    }
    return hex(digest, size);
}

} // namespace

DiskFileStore::DiskFileStore(System::MainQueue& main)
    : main_(main), disk_(std::make_shared<System::SerialQueue>(System::ThreadName("rillvane.disk"))),
      closing_(std::make_shared<System::SerialQueue>(System::ThreadName("rillvane.close"))), queue_("rillvane.files") {}

DiskFileStore::~DiskFileStore() {
    // The disk queue goes first, because files made by its last jobs are handed the closing queue
    // and may still add work to it. Those jobs also use `this`, so they must end while the members
    // are alive.
    disk_->drain();
    closing_->drain();
}

bool DiskFileStore::exists(const System::Url& file) {
    auto path = Posix::localPath(file);
    if (!path) {
        return false;
    }
    {
        // Held for the lookup alone, so the lock is free again before the file system is asked.
        std::lock_guard guard(removingLock_);
        if (removing_.contains(*path)) {
            return false;
        }
    }
    struct stat info {};
    return ::lstat(path->c_str(), &info) == 0;
}

void DiskFileStore::create(const System::Url& file, std::optional<std::int64_t> size,
                           std::function<void(Result<std::shared_ptr<RillvaneEngine::PieceFile>>)> completion) {
    disk_->async([this, file, size, completion = std::move(completion)]() mutable {
        // A Result needs some value to start with; both the end of the try block and the catch
        // replace this one.
        Result<std::shared_ptr<RillvaneEngine::PieceFile>> result = Posix::fileError(EINVAL);
        try {
            const std::filesystem::path path = requirePath(file);
            std::error_code error;
            // Folders that already exist are no error here, so this can run for every file.
            std::filesystem::create_directories(path.parent_path(), error);
            if (error) {
                throw Posix::fileError(error.value());
            }
            auto disk = std::make_shared<DiskFile>(file, true, closing_);
            if (size && *size > 0) {
                // On failure the file is released (synced and closed) as the exception leaves; the emptied file
                // stays.
                disk->setLength(*size);
            }
            result = std::shared_ptr<RillvaneEngine::PieceFile>(std::move(disk));
        } catch (const FileError& error) {
            // DiskFile's Failure derives from FileError, so a failed open or resize ends up here
            // as well as a bad path or folder.
            result = error;
        }
        main_.post([completion = std::move(completion), result = std::move(result)] { completion(result); });
    });
}

std::shared_ptr<RillvaneEngine::PieceFile> DiskFileStore::open(const System::Url& file) {
    return std::make_shared<DiskFile>(file, false, closing_);
}

void DiskFileStore::remove(const System::Url& file) {
    auto path = Posix::localPath(file);
    if (!path) {
        return;
    }
    {
        std::lock_guard guard(removingLock_);
        // Entered before the job is queued, so that an `exists` call made right after `remove`
        // returns already sees the name as free.
        removing_.insert(*path);
    }
    disk_->async([this, path = std::move(*path)] {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        std::lock_guard guard(removingLock_);
        // Erases one entry through its iterator; erasing by value would drop all equal ones. After
        // two removals of the same path, the first job leaves one entry, and the name counts as
        // free until the second is done. The entry goes even when the removal failed, and `exists`
        // then sees the file again.
        removing_.erase(removing_.find(path));
    });
}

std::optional<std::int64_t> DiskFileStore::spaceIn(const System::Url& folder) {
    auto path = Posix::localPath(folder);
    struct statvfs volume {};
    if (!path || ::statvfs(path->c_str(), &volume) != 0) {
        return std::nullopt;
    }
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t blocks = volume.f_bavail;
    const std::uint64_t unit = volume.f_frsize;
    // Dividing first avoids an overflow in the product. With a unit of 4096, more than
    // 2251799813685247 blocks would pass the signed 64-bit maximum, so that maximum is returned;
    // 1000000 blocks simply give 4096000000. The test for zero guards the division.
    if (unit != 0 && blocks > most / unit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(blocks * unit);
}

void DiskFileStore::availableSpace(const System::Url& folder,
                                   std::function<void(std::optional<std::int64_t>)> completion) {
    disk_->async([this, folder, completion = std::move(completion)]() mutable {
        // `spaceIn` runs while the capture is built, on the disk queue; the main queue only
        // delivers the value.
        main_.post([completion = std::move(completion), space = spaceIn(folder)] { completion(space); });
    });
}

void DiskFileStore::checksum(const System::Url& file, Checksum::Algorithm algorithm,
                             std::function<void(Result<std::string>)> completion) {
    queue_.async([this, file, algorithm, completion = std::move(completion)]() mutable {
        // The hashing happens in the capture's initializer, on the files queue, before anything is
        // posted.
        main_.post([completion = std::move(completion), result = digestOf(file, algorithm)] { completion(result); });
    });
}

void DiskFileStore::finish(const System::Url& partial, const std::string& name, const System::Url& folder,
                           RillvaneCore::DuplicateNaming naming, const RillvaneEngine::FileOrigin& origin,
                           std::function<void(Result<System::Url>)> completion) {
    queue_.async([this, partial, name, folder, naming, origin, completion = std::move(completion)]() mutable {
        // Stays as the answer when either URL has no local path.
        Result<System::Url> result = Posix::fileError(EINVAL);
        auto from = Posix::localPath(partial);
        auto into = Posix::localPath(folder);
        if (from && into) {
            // Gives either the path the file ended up at or an error number, told apart by the
            // variant's type.
            auto moved = Posix::moveToFreeName(*from, *into, name, naming);
            if (const auto* final = std::get_if<std::filesystem::path>(&moved)) {
                // Marked after the move, under the final name. `mark` returns nothing, so a
                // failure to record the origin never turns a finished download into an error.
                mark(*final, origin);
                result = System::Url::file(*final);
            } else {
                result = Posix::fileError(std::get<int>(moved));
            }
        }
        main_.post([completion = std::move(completion), result = std::move(result)] { completion(result); });
    });
}

void DiskFileStore::mark(const std::filesystem::path& file, const RillvaneEngine::FileOrigin& origin) const {
    queue_.checkCurrent();
    // Keeps the first error only, so two failed attributes make one log entry; the second is still
    // tried after the first fails.
    int failure = 0;
    auto record = [&](const char* attribute, const System::Url& link) {
        // Recorded links never carry credentials or the page's fragment.
        const std::string value = link.withoutUserInfoAndFragment().absoluteString();
        // The value is stored by length, without a terminating zero. Flags of 0 create the
        // attribute or replace an existing one.
        if (::setxattr(file.c_str(), attribute, value.data(), value.size(), 0) != 0 && errno != ENOTSUP &&
            failure == 0) {
            failure = errno;
        }
    };
    record(originAttribute, origin.url);
    if (origin.referrer) {
        record(referrerAttribute, *origin.referrer);
    }
    if (failure != 0) {
        RillvaneEngine::Log::files().error(
            [&] { return "couldn't quarantine a finished file: " + Posix::errorText(failure); });
    }
}

} // namespace Rillvane
