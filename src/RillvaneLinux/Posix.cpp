/*
 * Gives the disk adapters their error mapping, their moves that don't replace, and their opening
 * and unlinking of single entries. Moves hand back plain error numbers, because moveToFreeName
 * must tell a taken name from other trouble. openFolder and openEntry throw a FileError instead,
 * and removeEntry catches the one from openFolder and answers with text. Opening and removing
 * first open the parent folder and then name the entry relative to that descriptor, so renaming
 * the folder midway doesn't redirect later steps.
 */
#include "RillvaneLinux/Posix.h"

#include "RillvaneCore/FileName.h"
#include "System/ErrorText.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RillvaneLinux::Posix {

RillvaneEngine::FileFailure fileFailure(int code) {
    using Kind = RillvaneEngine::FileFailure::Kind;
    Kind kind = Kind::other;
    switch (code) {
    case ENOENT:
        kind = Kind::missing;
        break;
    case EEXIST:
        kind = Kind::exists;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        kind = Kind::notPermitted;
        break;
    case ENOSPC:
    case EDQUOT:
        kind = Kind::noSpace;
        break;
    default:
        break;
    }
    // The text comes from the code itself, so an error of kind `other`, such as EIO, still says
    // what happened.
    return RillvaneEngine::FileFailure{System::errorText(code), kind};
}

RillvaneEngine::FileError fileError(int code) {
    return RillvaneEngine::FileError(fileFailure(code));
}

int moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return moveWithoutReplacingAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

int moveWithoutReplacingAt(int fromFolder, const char* from, int toFolder, const char* to) {
    // The kernel checks the target name and renames in one step, so no other process can take the
    // name in between.
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int code = errno;
    // These three codes can mean that the flag or the call isn't supported, so linking is tried;
    // any other, EEXIST included, is final.
    if (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP) {
        return code;
    }
    // A file system without the flag (some network ones): linking fails with EEXIST just the same.
    if (::linkat(fromFolder, from, toFolder, to, 0) != 0) {
        return errno;
    }
    if (::unlinkat(fromFolder, from, 0) != 0) {
        // The file has both names at this point. The new one is taken away again so that a failed
        // move leaves the file where it was, and the code is kept first because that second call
        // can overwrite errno.
        const int unlinkCode = errno;
        ::unlinkat(toFolder, to, 0);
        return unlinkCode;
    }
    return 0;
}

std::variant<std::filesystem::path, int> moveToFreeName(const std::filesystem::path& from,
                                                        const std::filesystem::path& folder, std::string_view name,
                                                        RillvaneCore::DuplicateNaming style, const Move& move) {
    // One plain name inside the folder, never a path that leads out of it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return EINVAL;
    }
    // A name another process takes between our look and our move costs one more try, up to a bound.
    constexpr int attempts = 100;
    // The loop ends only through its returns. If "a.zip" is taken, attempt 1 gets EEXIST, and
    // attempt 2 moves to the free name `unique` finds.
    for (int attempt = 1;; ++attempt) {
        // The name itself is tried first without a look: the move refuses it when it is taken, as a look would.
        const std::string chosen = attempt == 1
                                       ? std::string(name)
                                       : RillvaneCore::FileName::unique(name, style, [&](const std::string& candidate) {
                                             struct stat info {};
                                             // Anything there counts, a dangling link included; an error (no folder)
                                             // leaves the move to report it.
                                             return ::lstat((folder / candidate).c_str(), &info) == 0;
                                         });
        std::filesystem::path destination = folder / chosen;
        const int code = move(from, destination);
        if (code == 0) {
            return destination;
        }
        // Only a taken name is worth another try. EEXIST on attempts 1 to 99 goes round again, and
        // on the 100th it is returned.
        if (code != EEXIST || attempt == attempts) {
            return code;
        }
    }
}

Identity identityOf(const struct stat& facts) {
    // An inode number is unique only within its device, so both are needed.
    return Identity{facts.st_dev, facts.st_ino};
}

System::Descriptor openFolder(const std::filesystem::path& folder) {
    for (;;) {
        System::Descriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (descriptor) {
            return descriptor;
        }
        if (errno != EINTR) {
            throw fileError(errno);
        }
    }
}

Entry openEntry(const std::filesystem::path& path, int flags, bool alone,
                const std::optional<RillvaneCore::FileIdentity>& expected) {
    Entry entry;
    entry.name = path.filename().string();
    // A path ending in a slash has an empty last component, and the dot names stand for folders.
    if (entry.name.empty() || entry.name == "." || entry.name == "..") {
        throw fileError(EINVAL);
    }
    // A bare file name has an empty parent path, which open refuses with ENOENT, so `path` needs a
    // folder part.
    entry.folder = openFolder(path.parent_path());
    for (;;) {
        // O_NOFOLLOW turns a link at the name into ELOOP, and O_NONBLOCK turns a write-only open
        // of a FIFO without a reader into ENXIO. A FIFO opened for reading does open, and the file
        // type check below refuses it. The mode 0644 matters only when `flags` creates the file.
        entry.file = System::Descriptor(::openat(entry.folder.get(), entry.name.c_str(),
                                                 flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644));
        if (entry.file) {
            break;
        }
        const int code = errno;
        if (code == EINTR) {
            continue;
        }
        if (code == ELOOP) {
            throw RillvaneEngine::FileError(std::string(linkInPlace));
        }
        if (code == ENXIO || code == EWOULDBLOCK) {
            throw RillvaneEngine::FileError(std::string(notAFile)); // a socket, or a FIFO nobody writes to
        }
        throw fileError(code);
    }
    // Asked of the descriptor, not the name, so the facts are those of the file opened even if the
    // name has since changed hands.
    struct stat facts {};
    if (::fstat(entry.file.get(), &facts) != 0) {
        throw fileError(errno);
    }
    if (S_ISDIR(facts.st_mode)) {
        throw fileError(EISDIR);
    }
    if (!S_ISREG(facts.st_mode)) {
        throw RillvaneEngine::FileError(std::string(notAFile));
    }
    entry.identity = identityOf(facts);
    entry.found = PartialIdentity::read(entry.file.get(), facts);
    if (alone && facts.st_nlink != 1) {
        throw RillvaneEngine::FileError(std::string(secondName));
    }
    // `expected` counts only together with `alone`. The refusal has its own kind, so a caller can
    // recognise it without comparing sentences.
    if (alone && expected && !PartialIdentity::isSame(*expected, entry.found)) {
        throw RillvaneEngine::FileError(std::string(anotherFile), RillvaneEngine::FileFailure::Kind::replaced);
    }
    return entry;
}

std::optional<std::string> removeEntry(const std::filesystem::path& path,
                                       const std::optional<RillvaneCore::FileIdentity>& expected) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") {
        return System::errorText(EINVAL);
    }
    System::Descriptor folder;
    try {
        folder = openFolder(path.parent_path());
    } catch (const RillvaneEngine::FileError& error) {
        // Without the folder there is no entry left to remove, which counts as done.
        return error.missing() ? std::nullopt : std::optional(error.description());
    }
    struct stat facts {};
    // Describes a link itself rather than its target; otherwise a link to a regular file would
    // pass the checks below.
    if (::fstatat(folder.get(), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? std::nullopt : std::optional(System::errorText(errno));
    }
    if (S_ISLNK(facts.st_mode)) {
        return std::string(linkInPlace);
    }
    if (!S_ISREG(facts.st_mode)) {
        return std::string(notAFile);
    }
    if (expected) {
        // Opened to read what the name alone doesn't tell, and taken only when it is still what was looked at.
        System::Descriptor file;
        for (;;) {
            file = System::Descriptor(
                ::openat(folder.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
            if (file || errno != EINTR) {
                break;
            }
        }
        if (!file) {
            const int code = errno;
            if (code == ENOENT) {
                return std::nullopt;
            }
            return code == ELOOP ? std::string(linkInPlace) : System::errorText(code);
        }
        struct stat opened {};
        if (::fstat(file.get(), &opened) != 0) {
            return System::errorText(errno);
        }
        // The first test catches a swap between the look and the open: inode 12 seen but 15 opened
        // is another file. The second compares the opened file with the recorded one.
        if (!(identityOf(opened) == identityOf(facts)) ||
            !PartialIdentity::isSame(*expected, PartialIdentity::read(file.get(), opened))) {
            return std::string(anotherFile);
        }
    }
    // ENOENT means that something else removed the entry first, which is the result wanted.
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        return System::errorText(errno);
    }
    return std::nullopt;
}

} // namespace RillvaneLinux::Posix
