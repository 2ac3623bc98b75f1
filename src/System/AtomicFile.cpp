/*
 * Replaces a file by writing a hidden temporary beside it, syncing that, renaming it over the
 * target and syncing the folder, in that order, so the name never points at bytes that were not
 * flushed. Temporary owns the file while it is written and unlinks it when an exception unwinds;
 * finish() hands that duty to the caller. writeAtomically runs the whole chain at once, while
 * AtomicReplacement stops after finish() and leaves the rename to its own place(). Failed steps
 * are thrown as filesystem_error with the errno value.
 */
#include "System/AtomicFile.h"

#include "System/Descriptor.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace System {
namespace {

constexpr std::string_view suffixPattern = "XXXXXX"; // what mkostemp replaces

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int code) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

// A bare name such as "a.json" has an empty parent path; "." stands in so that the folder can
// still be opened and synced.
std::filesystem::path folderOf(const std::filesystem::path& file) {
    return file.parent_path().empty() ? "." : file.parent_path();
}

// ".NAME." before the random part. A name too long to take the dot, the point and the random part within the
// file system's limit is cut short, at a character boundary, so that any file that fits can be replaced.
std::string temporaryPrefix(const std::filesystem::path& file) {
    std::string name = file.filename().string();
    // With NAME_MAX at 255 this leaves 255 - 2 - 6 = 247 bytes for the name.
    const std::size_t room = NAME_MAX - 2 - suffixPattern.size();
    if (name.size() > room) {
        std::size_t cut = room;
        // name[cut] is the first byte dropped, so the cut backs up while that is a continuation
        // byte. A three-byte character at bytes 246 to 248 moves the cut from 247 to 246 and is
        // dropped whole.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
            --cut; // not inside a UTF-8 sequence
        }
        name.resize(cut);
    }
    return "." + name + ".";
}

// The temporary file: its descriptor, and the file itself unless it was renamed into place.
class Temporary {
public:
    Temporary(const std::filesystem::path& file, mode_t mode) {
        std::string pattern = (folderOf(file) / (temporaryPrefix(file) + std::string(suffixPattern))).string();
        fd_ = Descriptor(::mkostemp(pattern.data(), O_CLOEXEC));
        if (!fd_) {
            fail("cannot create temporary file", folderOf(file), errno);
        }
        path_ = pattern;
        // mkostemp makes the file private; any other mode is given before a byte is in it.
        if (mode != privateFileMode && ::fchmod(fd_.get(), mode) != 0) {
            fail("cannot set the mode of", path_, errno);
        }
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() {
        fd_.close();
        if (!placed_) {
            ::unlink(path_.c_str());
        }
    }

    void write(std::string_view bytes) {
        // One call may take only part of the bytes, so the loop drops what was taken and goes on.
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail("cannot write", path_, errno);
            }
            // A zero return sets no errno and would repeat forever, so it counts as an I/O error.
            if (n == 0) {
                fail("cannot write", path_, EIO);
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Syncs and closes the file; from then on its removal is the caller's.
    std::filesystem::path finish() {
        if (::fsync(fd_.get()) != 0) {
            fail("cannot sync", path_, errno);
        }
        // placed_ is still false here, so after a failed sync or close the destructor removes the
        // file.
        if (const int code = fd_.close(); code != 0) {
            fail("cannot close", path_, code);
        }
        placed_ = true;
        return path_;
    }

    void place(const std::filesystem::path& file) {
        // finish() has released the destructor from removing the file, so a failed rename must
        // unlink it here.
        const std::filesystem::path written = finish();
        if (::rename(written.c_str(), file.c_str()) != 0) {
            ::unlink(written.c_str());
            fail("cannot replace", file, errno);
        }
    }

private:
    Descriptor fd_;
    std::filesystem::path path_;
    bool placed_ = false;
};

} // namespace

void writeAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode) {
    Temporary temporary(file, mode);
    temporary.write(bytes);
    temporary.place(file);
    // A failure here is thrown after the rename, when the new content is already in place.
    if (const int code = syncFolder(folderOf(file)); code != 0) {
        fail("cannot sync folder", folderOf(file), code);
    }
}

AtomicReplacement::AtomicReplacement(std::filesystem::path file, std::string_view bytes, mode_t mode)
    : file_(std::move(file)) {
    // If a step throws, ~AtomicReplacement does not run for the half-made object; the local
    // Temporary cleans up instead.
    Temporary temporary(file_, mode);
    temporary.write(bytes);
    temporary_ = temporary.finish();
}

AtomicReplacement::~AtomicReplacement() {
    if (!placed_) {
        ::unlink(temporary_.c_str());
    }
}

void AtomicReplacement::place() {
    if (::rename(temporary_.c_str(), file_.c_str()) != 0) {
        fail("cannot replace", file_, errno);
    }
    // Set before the folder sync, so that a failed sync does not send the destructor after a name
    // already renamed away.
    placed_ = true;
    if (const int code = syncFolder(folderOf(file_)); code != 0) {
        fail("cannot sync folder", folderOf(file_), code);
    }
}

void removeLeftTemporaries(const std::filesystem::path& file) {
    const std::filesystem::path folder = folderOf(file);
    const std::string prefix = temporaryPrefix(file);
    std::error_code error;
    for (auto item = std::filesystem::directory_iterator(folder, error); !error && item != std::filesystem::end(item);
         item.increment(error)) {
        const std::string name = item->path().filename().string();
        // For "a.json" this matches ".a.json." plus six characters. symlink_status does not follow
        // links, so a link of that name stays.
        if (name.size() == prefix.size() + suffixPattern.size() && name.starts_with(prefix) &&
            item->symlink_status(error).type() == std::filesystem::file_type::regular) {
            std::error_code ignored;
            std::filesystem::remove(item->path(), ignored);
        }
    }
}

int syncFolder(const std::filesystem::path& folder) {
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) {
        return errno;
    }
    if (::fsync(directory.get()) != 0) {
        return errno;
    }
    return directory.close();
}

} // namespace System
