#include "Marbleth/SettingsTransfer.h"

#include "MarblethCore/Log.h"
#include "MarblethCore/SettingsFile.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace Marbleth::SettingsTransferSupport {
namespace {

[[noreturn]] void fail(int code) {
    const char* text = ::strerrordesc_np(code);
    throw SettingsFileAccessError(text ? text : "Unknown error");
}

// Owns one file descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now and gives the error number of a failed close, 0 otherwise.
    int close() {
        int code = 0;
        if (fd_ >= 0 && ::close(fd_) != 0) {
            code = errno;
        }
        fd_ = -1;
        return code;
    }

private:
    int fd_;
};

// Deletes a temporary file unless told it has been moved into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!kept_) {
            ::unlink(path_.c_str());
        }
    }

    const std::filesystem::path& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    std::filesystem::path path_;
    bool kept_ = false;
};

// The local path of a file URL. Other links, and paths with a NUL byte (which the system calls would cut short),
// are refused as invalid.
std::filesystem::path localPath(const System::Url& file) {
    if (!file.isFile()) {
        fail(EINVAL);
    }
    std::filesystem::path path = file.filePath();
    if (path.empty() || path.native().find('\0') != std::string::npos) {
        fail(EINVAL);
    }
    return path;
}

// The process's file-creation mask, read without changing it; 022 when it cannot be told.
mode_t creationMask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
            } catch (const std::exception&) {
                break;
            }
        }
    }
    return 022;
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
        }
        if (written == 0) {
            fail(EIO);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

std::string read(const System::Url& file) {
    std::filesystem::path path = localPath(file);
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        fail(errno);
    }
    std::string bytes;
    std::array<char, 65536> buffer;
    while (true) {
        ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
        }
        if (count == 0) {
            return bytes;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
    }
}

void writeAtomically(const System::Url& file, std::string_view bytes) {
    std::filesystem::path path = localPath(file);
    std::filesystem::path folder = path.parent_path();
    // A short name, so that the temporary file fits wherever the file's own name does.
    std::string pattern = (folder / ".settings-XXXXXX").string();
    Descriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) {
        fail(errno);
    }
    TemporaryFile temporary{std::filesystem::path(pattern)};
    // mkostemp makes the file private; an exported file gets the mode a newly saved file would have.
    if (::fchmod(fd.get(), 0666 & ~creationMask()) != 0) {
        fail(errno);
    }
    writeAll(fd.get(), bytes);
    if (::fsync(fd.get()) != 0) {
        fail(errno);
    }
    if (int code = fd.close(); code != 0) {
        fail(code);
    }
    if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
        fail(errno);
    }
    temporary.keep();
    // The file is in place; syncing the folder only makes the rename durable sooner, so its failure is no failure
    // of the export.
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory) {
        ::fsync(directory.get());
    }
}

SavePanel exportPanel() {
    return SavePanel{MarblethCore::AppIdentity::current().name + " Settings.json", {"json"}, true};
}

OpenPanel importPanel() {
    OpenPanel panel;
    panel.allowedExtensions = {"json"};
    return panel;
}

Alert failure(std::string_view title, const std::exception& error) {
    return Alert{Alert::Style::warning, std::string(title), description(error), {}};
}

Alert confirmation(std::string_view contents, std::string_view fileName) {
    std::string message = MarblethCore::AppIdentity::current().name + " will use " + std::string(contents) +
                          " in \u201c" + std::string(fileName) + "\u201d. " +
                          "Your current ones are replaced; export them first to keep a copy.";
    return Alert{Alert::Style::warning, "Replace your settings?", std::move(message), {"Replace", "Cancel"}};
}

std::string description(const std::exception& error) {
    if (const auto* notSettings = dynamic_cast<const MarblethCore::SettingsFileError*>(&error)) {
        return notSettings->description();
    }
    return error.what();
}

void logImported() {
    MarblethCore::Log::lifecycle()([] { return std::string("settings imported from a file"); });
}

} // namespace Marbleth::SettingsTransferSupport
