#pragma once

#include "RillvaneEngine/Ports.h"
#include "System/Descriptor.h"
#include "System/Url.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Rillvane {

// One open partial file, shared by the transfers of a download, each writing its own ranges at their offsets.
// Every operation takes the lock, so a sync or close never interleaves with a write, and once closed the file never
// touches a descriptor again (the number may already belong to another file).
class DiskFile final : public RillvaneEngine::PieceFile {
public:
    // The error of every operation: the system's text for the error number, or `closedMessage`.
    struct Failure : RillvaneEngine::FileError {
        using FileError::FileError;
    };

    static constexpr std::string_view closedMessage = "The file is closed.";

    // Opens the file for reading and writing, creating it (0644 before the umask) when missing; `truncate`
    // empties an existing one. A link in its place is refused, never followed, so that the bytes stay in the
    // download folder. Throws Failure (`missing()` when a folder on the way is not there).
    DiskFile(const System::Url& url, bool truncate);
    // Syncs and closes a file still open.
    ~DiskFile() override;
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    // Writes all the bytes at that offset. Throws Failure.
    void write(std::span<const std::byte> bytes, std::int64_t offset) override;
    // Makes the file's data durable. Once a sync has failed, every later one fails the same way, the file closed
    // or not: the kernel reports a lost write-back only once, and a later success would vouch for bytes that are
    // gone. Otherwise a closed file syncs without error. Throws Failure.
    void sync() override;
    // Syncs (recording a failure, see `sync`) and closes; never fails; a second close does nothing.
    void close() override;

    // Sets the file's length, so that it has its full size before any piece is written. Throws Failure.
    void setLength(std::int64_t length);

    const std::filesystem::path& path() const { return path_; }
    // True when this file was opened emptied, so nothing it held before counts any more.
    bool startedEmpty() const { return startedEmpty_; }

private:
    // Both under `lock_`.
    void syncLocked();
    void closeLocked();

    std::mutex lock_;
    System::Descriptor descriptor_;
    std::optional<std::string> syncFailure_;
    std::filesystem::path path_;
    bool startedEmpty_;
};

} // namespace Rillvane
