#pragma once

#include "RillvaneEngine/Ports.h"
#include "System/Descriptor.h"
#include "System/SerialQueue.h"
#include "System/Url.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace RillvaneLinux {

// One open partial file, shared by the transfers of a download, each writing its own ranges at their offsets.
// Writes and syncs share the descriptor (positioned writes keep no shared position, and a sync only has to cover
// what was written before it began), so transfers go on writing while the download store syncs; only the final
// close waits for them, and once closed the file never touches a descriptor again (the number may already belong
// to another file).
class DiskFile final : public RillvaneEngine::PieceFile, public std::enable_shared_from_this<DiskFile> {
public:
    // The error of every operation: the system's text for the error number, or `closedMessage`.
    struct Failure : RillvaneEngine::FileError {
        using FileError::FileError;
    };

    static constexpr std::string_view closedMessage = "The file is closed.";

    // Opens the file for reading and writing, creating it (0644 before the umask) when missing; `truncate`
    // empties an existing one. A link in its place is refused, never followed, so that the bytes stay in the
    // download folder. `closer`, when given, is where `close` does its syncing and closing, so that its caller does
    // not wait for the disk; without one `close` does it at once. Throws Failure (`missing()` when a folder on the
    // way is not there).
    DiskFile(const System::Url& url, bool truncate, std::shared_ptr<System::SerialQueue> closer = nullptr);
    // Takes over a descriptor the caller opened (for reading and writing) and checked, and which file it is.
    DiskFile(const System::Url& url, System::Descriptor descriptor, bool startedEmpty,
             std::shared_ptr<System::SerialQueue> closer, std::optional<RillvaneCore::FileIdentity> identity);
    // Syncs and closes a file still open.
    ~DiskFile() override;
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    // Writes all the bytes at that offset. Throws Failure.
    void write(std::span<const std::byte> bytes, std::int64_t offset) override;
    // Keeps the bytes for the next sync or the close, which writes them first. Throws Failure once closed.
    void writeLater(std::vector<std::byte> bytes, std::int64_t offset) override;
    // Makes the file's data durable; a file with nothing written since its last sync is not synced again. Once a
    // sync has failed, every later one fails the same way, the file closed or not: the kernel reports a lost
    // write-back only once, and a later success would vouch for bytes that are gone. Otherwise a closed file syncs
    // without error. Throws Failure.
    void sync() override;
    // Refuses further writes at once, then syncs (recording a failure, see `sync`) and closes, on the closer's queue
    // when there is one; never fails; a second close does nothing.
    void close() override;
    const System::Url& url() const override { return url_; }
    bool startedEmpty() const override { return startedEmpty_; }
    std::optional<RillvaneCore::FileIdentity> identity() const override { return identity_; }
    // The length the descriptor's file has now. Throws Failure.
    std::optional<std::int64_t> length() const override;

    // Sets the file's length: its full size before any piece is written, or cut back to it. Throws Failure.
    void setLength(std::int64_t length) override;

    const std::filesystem::path& path() const { return path_; }
    // The number of times the file was really synced (for tests).
    int syncCount() const { return syncCount_.load(); }

    // Bytes written after which the file is synced on the closer's queue while writes go on (see `write`).
    static constexpr std::int64_t earlySyncBytes = 32 * 1024 * 1024;

private:
    // Both under `lock_` held exclusively: nothing else uses the descriptor meanwhile.
    void closeLocked();
    // Under `lock_`, shared or exclusive.
    void syncShared();
    // Starts the write-back of bytes just written. Under `lock_`, shared or exclusive.
    void writeBack(std::int64_t offset, std::size_t size) const;
    // Writes the bytes kept by `writeLater`, recording a failure as a failed sync. Under `lock_`; throws Failure.
    void writePending();
    // Counts bytes written and, every `earlySyncBytes`, queues a sync on the closer's queue.
    void syncEarlyAfter(std::size_t written);

    // Shared by writes and syncs, exclusive for closing.
    mutable std::shared_mutex lock_;
    // One write at a time: the kernel takes the file's lock for each write anyway, and spins while another holds it;
    // a writer waiting here sleeps instead.
    std::mutex writeLock_;
    // Bytes taken by `writeLater`, not written yet, under `pendingLock_`; `pendingWriteLock_` is held while they are
    // written, so that a sync beginning meanwhile waits for them rather than vouching for them unwritten.
    struct Pending {
        std::vector<std::byte> bytes;
        std::int64_t offset;
    };
    std::mutex pendingLock_;
    std::vector<Pending> pending_;
    std::mutex pendingWriteLock_;
    int descriptor_ = -1;
    std::atomic<bool> writable_ = false;
    std::atomic<std::uint64_t> writes_ = 0; // completed writes, counted after each
    std::mutex syncLock_;                   // guards the two below
    std::uint64_t syncedWrites_ = 0;        // writes that the last successful sync covered
    std::optional<RillvaneEngine::FileFailure> syncFailure_;
    std::atomic<int> syncCount_ = 0;
    std::atomic<std::int64_t> unsyncedBytes_ = 0; // written since the last early sync was queued
    std::atomic<bool> earlySyncQueued_ = false;
    System::Url url_;
    std::filesystem::path path_;
    bool startedEmpty_;
    std::optional<RillvaneCore::FileIdentity> identity_;
    std::shared_ptr<System::SerialQueue> closer_;
};

} // namespace RillvaneLinux
