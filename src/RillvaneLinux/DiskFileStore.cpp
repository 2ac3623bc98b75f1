#include "RillvaneLinux/DiskFileStore.h"

#include "RillvaneCore/FileName.h"
#include "RillvaneEngine/Log.h"
#include "RillvaneLinux/DiskFile.h"
#include "RillvaneLinux/PartialIdentity.h"
#include "RillvaneLinux/Posix.h"
#include "System/Descriptor.h"
#include "System/ErrorText.h"
#include "System/LocalPath.h"
#include "System/ThreadName.h"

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

namespace RillvaneLinux {

using RillvaneCore::Checksum;
using RillvaneEngine::FileError;
using RillvaneEngine::FileFailure;
using RillvaneEngine::Result;

namespace {

constexpr std::size_t blockSize = 1 << 20;

std::filesystem::path requirePath(const System::Url& url) {
    auto path = System::localPath(url);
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
    return nullptr;
}

// OpenSSL's own reason, when it gives one (a digest a restricted build refuses, say).
FileFailure digestError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr) {
        return FileFailure{reason};
    }
    return Posix::fileFailure(ENOTSUP);
}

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

Result<std::string> digestOf(const System::Url& file, const std::optional<RillvaneCore::FileIdentity>& expected,
                             Checksum::Algorithm algorithm) {
    auto path = System::localPath(file);
    if (!path) {
        return Posix::fileFailure(EINVAL);
    }
    Posix::Entry entry;
    try {
        // A partial file this store made must still be that one; a finished file need only be a regular file.
        entry = Posix::openEntry(*path, O_RDONLY, expected.has_value(), expected);
    } catch (const FileError& error) {
        return error.failure();
    }
    const System::Descriptor& fd = entry.file;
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
            return Posix::fileFailure(errno);
        }
        if (count == 0) {
            break;
        }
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
    disk_->drain();
    closing_->drain();
}

bool DiskFileStore::exists(const System::Url& file) {
    auto path = System::localPath(file);
    if (!path) {
        return false;
    }
    {
        std::lock_guard guard(removingLock_);
        if (removing_.contains(*path)) {
            return false;
        }
    }
    struct stat info {};
    return ::lstat(path->c_str(), &info) == 0;
}

std::optional<RillvaneCore::FileIdentity> DiskFileStore::known(const std::filesystem::path& path) {
    std::lock_guard guard(identitiesLock_);
    auto found = identities_.find(path);
    return found == identities_.end() ? std::nullopt : std::optional(found->second);
}

void DiskFileStore::remember(const std::filesystem::path& path, const RillvaneCore::FileIdentity& identity) {
    std::lock_guard guard(identitiesLock_);
    identities_[path] = identity;
}

void DiskFileStore::forget(const std::filesystem::path& path) {
    std::lock_guard guard(identitiesLock_);
    identities_.erase(path);
}

std::pair<std::filesystem::path, Posix::Entry> DiskFileStore::createFresh(const std::filesystem::path& path) {
    const std::string wanted = path.filename().string();
    const std::string_view suffix = RillvaneCore::FileName::partialSuffix;
    const bool partial = wanted.size() > suffix.size() && wanted.ends_with(suffix);
    const std::string base = partial ? wanted.substr(0, wanted.size() - suffix.size()) : wanted;
    const std::string tail = partial ? std::string(suffix) : std::string();
    Posix::Entry entry;
    try {
        entry.folder = Posix::openFolder(path.parent_path());
    } catch (const FileError& error) {
        if (!error.missing()) {
            throw;
        }
        // Made only when missing: the usual folder is there, and opening it is the one look it needs.
        std::error_code made;
        std::filesystem::create_directories(path.parent_path(), made);
        if (made) {
            throw Posix::fileError(made.value());
        }
        entry.folder = Posix::openFolder(path.parent_path());
    }
    // A name someone takes between our look and our create costs one more try, up to a bound.
    constexpr int attempts = 100;
    for (int attempt = 1;; ++attempt) {
        entry.name =
            attempt == 1
                ? wanted
                : RillvaneCore::FileName::unique(base, RillvaneCore::DuplicateNaming::defaultValue(),
                                                 [&](const std::string& candidate) {
                                                     struct stat info {};
                                                     return ::fstatat(entry.folder.get(), (candidate + tail).c_str(),
                                                                      &info, AT_SYMLINK_NOFOLLOW) == 0;
                                                 }) +
                      tail;
        entry.file = System::Descriptor(
            ::openat(entry.folder.get(), entry.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (entry.file) {
            break;
        }
        const int code = errno;
        if (code == EINTR) {
            --attempt;
            continue;
        }
        if (code != EEXIST || attempt == attempts) {
            throw Posix::fileError(code);
        }
    }
    struct stat facts {};
    if (::fstat(entry.file.get(), &facts) != 0) {
        throw Posix::fileError(errno);
    }
    entry.identity = Posix::identityOf(facts);
    entry.found = PartialIdentity::markedFresh(entry.file.get(), facts);
    return {path.parent_path() / entry.name, std::move(entry)};
}

void DiskFileStore::create(const System::Url& file, std::optional<std::int64_t> size,
                           std::function<void(Result<std::shared_ptr<RillvaneEngine::PieceFile>>)> completion) {
    disk_->async([this, file, size, completion = std::move(completion)]() mutable {
        Result<std::shared_ptr<RillvaneEngine::PieceFile>> result = Posix::fileFailure(EINVAL);
        try {
            const std::filesystem::path path = requirePath(file);
            std::optional<std::pair<std::filesystem::path, Posix::Entry>> made;
            if (const auto identity = known(path)) {
                // Made afresh over its own earlier bytes (a server that stopped sending parts).
                try {
                    made.emplace(path, Posix::openEntry(path, O_RDWR, true, identity));
                    while (::ftruncate(made->second.file.get(), 0) != 0) {
                        if (errno != EINTR) {
                            throw Posix::fileError(errno);
                        }
                    }
                } catch (const FileError&) {
                    made.reset(); // gone or replaced: whatever is there stays, and a free name is taken
                }
            }
            if (!made) {
                const std::lock_guard folders(foldersLock_);
                made.emplace(createFresh(path));
            }
            forget(path);
            const RillvaneCore::FileIdentity identity = made->second.found.identity;
            remember(made->first, identity);
            auto disk = std::make_shared<DiskFile>(System::Url::file(made->first), std::move(made->second.file), true,
                                                   closing_, identity);
            if (size && *size > 0) {
                // On failure the file is released (synced and closed) as the exception leaves; the emptied file
                // stays.
                disk->setLength(*size);
            }
            result = std::shared_ptr<RillvaneEngine::PieceFile>(std::move(disk));
        } catch (const FileError& error) {
            result = error.failure();
        }
        main_.post([completion = std::move(completion), result = std::move(result)] { completion(result); });
    });
}

std::shared_ptr<RillvaneEngine::PieceFile> DiskFileStore::open(const System::Url& file) {
    return reopen(file, std::nullopt);
}

std::optional<RillvaneCore::FileIdentity>
DiskFileStore::identityFor(const std::filesystem::path& path,
                           const std::optional<RillvaneCore::FileIdentity>& expected) {
    if (expected) {
        return expected;
    }
    return known(path);
}

std::shared_ptr<RillvaneEngine::PieceFile>
DiskFileStore::reopen(const System::Url& file, const std::optional<RillvaneCore::FileIdentity>& expected) {
    const std::filesystem::path path = requirePath(file);
    // The record's file wins over what this store knows of the name: a list may name another download's file.
    const std::optional<RillvaneCore::FileIdentity> identity = identityFor(path, expected);
    Posix::Entry entry = Posix::openEntry(path, O_RDWR, true, identity);
    // An earlier version's file is marked now, and the record keeps the mark from the next save on.
    const RillvaneCore::FileIdentity own = PartialIdentity::marked(entry.file.get(), entry.found).identity;
    remember(path, own);
    return std::make_shared<DiskFile>(file, std::move(entry.file), false, closing_, own);
}

void DiskFileStore::remove(const System::Url& file, const std::optional<RillvaneCore::FileIdentity>& expected) {
    auto path = System::localPath(file);
    if (!path) {
        return;
    }
    // The file the record saved; else the one this store made or opened there in this run, if any.
    const std::optional<RillvaneCore::FileIdentity> own = identityFor(*path, expected);
    {
        std::lock_guard guard(removingLock_);
        removing_.insert(*path);
    }
    forget(*path);
    disk_->async([this, path = std::move(*path), own] {
        std::unique_lock folders(foldersLock_);
        auto kept = Posix::removeEntry(path, own);
        folders.unlock();
        if (kept) {
            RillvaneEngine::Log::files()([&] { return "an unfinished file stays where it is: " + *kept; });
        }
        std::lock_guard guard(removingLock_);
        removing_.erase(removing_.find(path));
    });
}

std::optional<std::int64_t> DiskFileStore::spaceIn(const System::Url& folder) {
    auto path = System::localPath(folder);
    struct statvfs volume {};
    if (!path || ::statvfs(path->c_str(), &volume) != 0) {
        return std::nullopt;
    }
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t blocks = volume.f_bavail;
    const std::uint64_t unit = volume.f_frsize;
    if (unit != 0 && blocks > most / unit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(blocks * unit);
}

void DiskFileStore::availableSpace(const System::Url& folder,
                                   std::function<void(std::optional<std::int64_t>)> completion) {
    disk_->async([this, folder, completion = std::move(completion)]() mutable {
        main_.post([completion = std::move(completion), space = spaceIn(folder)] { completion(space); });
    });
}

std::optional<std::uint64_t> DiskFileStore::volume(const System::Url& folder) {
    auto path = System::localPath(folder);
    if (!path) {
        return std::nullopt;
    }
    // A folder still to be made lies on the volume of the nearest one that is there.
    for (std::filesystem::path at = *path;; at = at.parent_path()) {
        struct stat facts {};
        if (::stat(at.c_str(), &facts) == 0) {
            return static_cast<std::uint64_t>(facts.st_dev);
        }
        if (!at.has_relative_path()) {
            return std::nullopt;
        }
    }
}

void DiskFileStore::checksum(const System::Url& file, Checksum::Algorithm algorithm,
                             std::function<void(Result<std::string>)> completion) {
    auto path = System::localPath(file);
    const auto expected = path ? known(*path) : std::nullopt;
    queue_.async([this, file, expected, algorithm, completion = std::move(completion)]() mutable {
        main_.post(
            [completion = std::move(completion), result = digestOf(file, expected, algorithm)] { completion(result); });
    });
}

void DiskFileStore::finish(const System::Url& partial, const std::string& name, const System::Url& folder,
                           RillvaneCore::DuplicateNaming naming, const RillvaneEngine::FileOrigin& origin,
                           std::function<void(Result<System::Url>)> completion) {
    queue_.async([this, partial, name, folder, naming, origin, completion = std::move(completion)]() mutable {
        Result<System::Url> result = Posix::fileFailure(EINVAL);
        auto from = System::localPath(partial);
        auto into = System::localPath(folder);
        if (from && into) {
            try {
                const std::lock_guard folders(foldersLock_);
                result = moveIntoPlace(*from, *into, name, naming, origin);
            } catch (const FileError& error) {
                result = error.failure();
            }
        }
        main_.post([completion = std::move(completion), result = std::move(result)] { completion(result); });
    });
}

System::Url DiskFileStore::moveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& into,
                                         const std::string& name, RillvaneCore::DuplicateNaming naming,
                                         const RillvaneEngine::FileOrigin& origin) {
    const Posix::Entry entry = Posix::openEntry(from, O_RDONLY, true, known(from));
    // Most files stay in the folder they were downloaded into: that folder's descriptor serves as the destination.
    System::Descriptor other;
    if ((into / "").lexically_normal() != (from.parent_path() / "").lexically_normal()) {
        other = Posix::openFolder(into);
    }
    const int destination = other ? other.get() : entry.folder.get();
    // The entry is named relative to the folder it was opened in, never by a path looked up again.
    auto move = [&](const std::filesystem::path&, const std::filesystem::path& to) {
        return Posix::moveWithoutReplacingAt(entry.folder.get(), entry.name.c_str(), destination,
                                             to.filename().c_str());
    };
    auto moved = Posix::moveToFreeName(from, into, name, naming, move);
    if (const int* code = std::get_if<int>(&moved)) {
        throw Posix::fileError(*code);
    }
    const std::filesystem::path& final = std::get<std::filesystem::path>(moved);
    // Something swapped in between the check and the rename was moved instead: it goes back, unmarked.
    struct stat facts {};
    if (::fstatat(destination, final.filename().c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(Posix::identityOf(facts) == entry.identity)) {
        Posix::moveWithoutReplacingAt(destination, final.filename().c_str(), entry.folder.get(), entry.name.c_str());
        throw FileError(std::string(Posix::anotherFile));
    }
    forget(from);
    mark(entry.file.get(), origin);
    return System::Url::file(final);
}

void DiskFileStore::mark(int file, const RillvaneEngine::FileOrigin& origin) const {
    queue_.checkCurrent();
    // The partial file's mark is the store's own business, not the finished file's. It goes first: ext4 keeps a
    // file's attributes in its inode while they fit, and the mark and the origin together don't, so setting the
    // origin beside the mark would give the file a block of attributes of its own, written and journaled apart.
    ::fremovexattr(file, PartialIdentity::markAttribute);
    int failure = 0;
    auto record = [&](const char* attribute, const System::Url& link) {
        // Recorded links never carry credentials, a query (which may hold a token) or the page's fragment: any
        // user who may read the file may read them.
        const std::string value = link.withoutUserInfoQueryAndFragment().absoluteString();
        if (::fsetxattr(file, attribute, value.data(), value.size(), 0) != 0 && errno != ENOTSUP && failure == 0) {
            failure = errno;
        }
    };
    record(originAttribute, origin.url);
    if (origin.referrer) {
        record(referrerAttribute, *origin.referrer);
    }
    if (failure != 0) {
        RillvaneEngine::Log::files().error(
            [&] { return "couldn't quarantine a finished file: " + System::errorText(failure); });
    }
}

} // namespace RillvaneLinux
