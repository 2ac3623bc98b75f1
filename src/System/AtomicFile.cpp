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

// Writes the bytes to a new temporary file beside `file` and syncs it; gives its path. Removes it again on failure.
std::filesystem::path writeTemporary(const std::filesystem::path& file, std::string_view bytes) {
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        fail("cannot create temporary file", folder, errno);
    }
    const std::filesystem::path path = pattern;
    auto abandon = [&](const char* what, int code) {
        ::close(fd);
        ::unlink(path.c_str());
        fail(what, path, code);
    };
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            abandon("cannot write", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) {
        abandon("cannot sync", errno);
    }
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(path.c_str());
        fail("cannot close", path, code);
    }
    return path;
}

} // namespace

AtomicReplacement::AtomicReplacement(std::filesystem::path file, std::string_view bytes)
    : file_(std::move(file)), temporary_(writeTemporary(file_, bytes)) {}

AtomicReplacement::~AtomicReplacement() {
    if (!placed_) {
        ::unlink(temporary_.c_str());
    }
}

void AtomicReplacement::place() {
    if (::rename(temporary_.c_str(), file_.c_str()) != 0) {
        fail("cannot replace", file_, errno);
    }
    placed_ = true;
    const std::filesystem::path folder = file_.parent_path().empty() ? "." : file_.parent_path();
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

void writeAtomically(const std::filesystem::path& file, std::string_view bytes) {
    AtomicReplacement(file, bytes).place();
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
