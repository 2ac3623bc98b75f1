#include "System/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace System {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int code) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

// The temporary file: its descriptor, and the file itself unless it was renamed into place.
class Temporary {
public:
    explicit Temporary(const std::filesystem::path& file) {
        std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
        std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) {
            fail("cannot create temporary file", folder, errno);
        }
        path_ = pattern;
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!placed_) {
            ::unlink(path_.c_str());
        }
    }

    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail("cannot write", path_, errno);
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void place(const std::filesystem::path& file) {
        if (::fsync(fd_) != 0) {
            fail("cannot sync", path_, errno);
        }
        int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0) {
            fail("cannot close", path_, errno);
        }
        if (::rename(path_.c_str(), file.c_str()) != 0) {
            fail("cannot replace", file, errno);
        }
        placed_ = true;
    }

private:
    int fd_ = -1;
    std::filesystem::path path_;
    bool placed_ = false;
};

} // namespace

void writeAtomically(const std::filesystem::path& file, std::string_view bytes) {
    Temporary temporary(file);
    temporary.write(bytes);
    temporary.place(file);
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        fail("cannot sync folder", folder, errno);
    }
    const int synced = ::fsync(directory) == 0 ? 0 : errno;
    ::close(directory);
    if (synced != 0) {
        fail("cannot sync folder", folder, synced);
    }
}

void removeLeftTemporaries(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    const std::string prefix = "." + file.filename().string() + ".";
    constexpr std::size_t suffixLength = 6; // the XXXXXX of the pattern
    std::error_code error;
    for (auto item = std::filesystem::directory_iterator(folder, error); !error && item != std::filesystem::end(item);
         item.increment(error)) {
        const std::string name = item->path().filename().string();
        if (name.size() == prefix.size() + suffixLength && name.starts_with(prefix) &&
            item->symlink_status(error).type() == std::filesystem::file_type::regular) {
            std::error_code ignored;
            std::filesystem::remove(item->path(), ignored);
        }
    }
}

} // namespace System
