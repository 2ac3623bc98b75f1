#pragma once

#include "RillvaneEngine/Ports.h"
#include "support/Engine/ManualScheduler.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// Faults a test switches on for every file of a store; each message becomes the thrown error's description.
struct FileFaults {
    std::optional<std::string> write;
    RillvaneEngine::FileFailure::Kind writeKind = RillvaneEngine::FileFailure::Kind::other;
    std::optional<std::string> sync;
};

// A piece file over bytes in memory. Writes past the end grow it with zeros between, as a sparse file reads.
class MemoryFile final : public RillvaneEngine::PieceFile {
public:
    MemoryFile(System::Url url, bool startedEmpty, std::shared_ptr<std::vector<std::byte>> bytes,
               std::shared_ptr<const FileFaults> faults)
        : url_(std::move(url)), startedEmpty_(startedEmpty), bytes_(std::move(bytes)), faults_(std::move(faults)) {}

    void write(std::span<const std::byte> bytes, std::int64_t offset) override;
    void sync() override;
    void close() override { closed_ = true; }
    const System::Url& url() const override { return url_; }
    bool startedEmpty() const override { return startedEmpty_; }
    std::optional<std::int64_t> length() const override { return static_cast<std::int64_t>(bytes_->size()); }
    void setLength(std::int64_t length) override;

    bool isClosed() const { return closed_; }
    int syncs() const { return syncs_; }
    std::int64_t bytesWritten() const { return written_; }

private:
    System::Url url_;
    bool startedEmpty_;
    std::shared_ptr<std::vector<std::byte>> bytes_;
    std::shared_ptr<const FileFaults> faults_;
    bool closed_ = false;
    int syncs_ = 0;
    std::int64_t written_ = 0;
};

// A file store in memory. Checksums, moves and free-space answers complete through the scheduler at now + 0, or,
// while deferred, wait until the test releases them.
// Make it with std::make_shared: completions find the store through a weak reference.
class MemoryFileStore final : public RillvaneEngine::FileStore, public std::enable_shared_from_this<MemoryFileStore> {
public:
    static constexpr const char* missingMessage = "No such file or directory";

    struct FinishCall {
        System::Url partial;
        std::string name;
        System::Url folder;
        RillvaneCore::DuplicateNaming naming;
        RillvaneEngine::FileOrigin origin;
    };
    struct ChecksumCall {
        System::Url file;
        RillvaneCore::Checksum::Algorithm algorithm;
    };

    explicit MemoryFileStore(std::shared_ptr<ManualScheduler> scheduler);

    // A stand-in digest of the right length for the algorithm (64, 40 or 32 lower-case hex digits), the same for
    // the same bytes; what this store reports as a file's checksum.
    static std::string digest(std::span<const std::byte> bytes, RillvaneCore::Checksum::Algorithm algorithm);

    // Puts a file there, as if it had been on disk before.
    void put(const System::Url& file, std::vector<std::byte> bytes = {});
    bool has(const System::Url& file) const { return files_.contains(file); }
    // The file's bytes, or absent when there is no such file.
    std::optional<std::vector<std::byte>> contents(const System::Url& file) const;
    std::vector<System::Url> fileURLs() const;
    // The piece files handed out and not closed yet.
    std::vector<std::shared_ptr<MemoryFile>> openFiles() const;
    // The piece files handed out, in order.
    const std::vector<std::shared_ptr<MemoryFile>>& handedOut() const { return handedOut_; }

    // Injected failures: `create` and `open` throw with these descriptions; checksums and moves complete with them.
    std::optional<std::string> createError;
    std::optional<std::string> openError;
    RillvaneEngine::FileFailure::Kind openErrorKind = RillvaneEngine::FileFailure::Kind::other;
    std::optional<std::string> checksumError;
    std::optional<std::string> finishError;
    FileFaults& faults() { return *faults_; }
    // Free space: for a folder listed here, else `freeSpace` (absent: it cannot be told).
    std::optional<std::int64_t> freeSpace;
    std::map<System::Url, std::optional<std::int64_t>> freeSpaceIn;
    // The volume of a folder listed here; others' cannot be told.
    std::map<System::Url, std::uint64_t> volumes;
    // Held completions, released by the test in order.
    bool deferChecksums = false;
    bool deferFinishes = false;
    bool deferSpace = false;

    // Releases the oldest held checksum, with the store's own result unless one is given; false when none is held.
    bool releaseChecksum(std::optional<RillvaneEngine::Result<std::string>> result = std::nullopt);
    bool releaseFinish(std::optional<RillvaneEngine::Result<System::Url>> result = std::nullopt);
    std::size_t heldChecksums() const { return heldChecksums_.size(); }
    std::size_t heldFinishes() const { return heldFinishes_.size(); }
    // Releases the oldest held free-space answer, with the space it was asked with unless one is given.
    bool releaseSpace(std::optional<std::optional<std::int64_t>> space = std::nullopt);
    std::size_t heldSpaceAnswers() const { return heldSpace_.size(); }

    // What the engine asked for.
    const std::vector<std::pair<System::Url, std::optional<std::int64_t>>>& creates() const { return creates_; }
    const std::vector<System::Url>& opens() const { return opens_; }
    const std::vector<System::Url>& removes() const { return removes_; }
    // The file each removal expected to find, beside `removes`.
    const std::vector<std::optional<RillvaneCore::FileIdentity>>& removalsExpected() const { return removalsExpected_; }
    const std::vector<System::Url>& spaceAsked() const { return spaceAsked_; }
    const std::vector<ChecksumCall>& checksumCalls() const { return checksumCalls_; }
    const std::vector<FinishCall>& finishCalls() const { return finishCalls_; }
    // The origin recorded on each finished file.
    const std::map<System::Url, RillvaneEngine::FileOrigin>& origins() const { return origins_; }

    bool exists(const System::Url& file) override { return has(file); }
    // The file is made (or the error decided) at once; the result arrives through the scheduler.
    void
    create(const System::Url& file, std::optional<std::int64_t> size,
           std::function<void(RillvaneEngine::Result<std::shared_ptr<RillvaneEngine::PieceFile>>)> completion) override;
    // The same on the caller's thread, for tests of the double itself. Throws FileError.
    std::shared_ptr<RillvaneEngine::PieceFile> createNow(const System::Url& file, std::optional<std::int64_t> size);
    std::shared_ptr<RillvaneEngine::PieceFile> open(const System::Url& file) override;
    void remove(const System::Url& file, const std::optional<RillvaneCore::FileIdentity>& expected) override;
    void availableSpace(const System::Url& folder,
                        std::function<void(std::optional<std::int64_t>)> completion) override;
    std::optional<std::uint64_t> volume(const System::Url& folder) override;
    void checksum(const System::Url& file, RillvaneCore::Checksum::Algorithm algorithm,
                  std::function<void(RillvaneEngine::Result<std::string>)> completion) override;
    void finish(const System::Url& partial, const std::string& name, const System::Url& folder,
                RillvaneCore::DuplicateNaming naming, const RillvaneEngine::FileOrigin& origin,
                std::function<void(RillvaneEngine::Result<System::Url>)> completion) override;

private:
    struct HeldChecksum {
        ChecksumCall call;
        std::function<void(RillvaneEngine::Result<std::string>)> completion;
    };
    struct HeldFinish {
        FinishCall call;
        std::function<void(RillvaneEngine::Result<System::Url>)> completion;
    };

    std::shared_ptr<MemoryFile> handOut(const System::Url& file, bool startedEmpty);
    RillvaneEngine::Result<std::string> computeChecksum(const ChecksumCall& call) const;
    RillvaneEngine::Result<System::Url> performFinish(const FinishCall& call);

    std::shared_ptr<ManualScheduler> scheduler_;
    std::shared_ptr<FileFaults> faults_;
    std::map<System::Url, std::shared_ptr<std::vector<std::byte>>> files_;
    std::vector<std::shared_ptr<MemoryFile>> handedOut_;
    std::deque<HeldChecksum> heldChecksums_;
    std::deque<HeldFinish> heldFinishes_;
    std::deque<std::pair<std::optional<std::int64_t>, std::function<void(std::optional<std::int64_t>)>>> heldSpace_;
    std::vector<std::pair<System::Url, std::optional<std::int64_t>>> creates_;
    std::vector<System::Url> opens_;
    std::vector<System::Url> removes_;
    std::vector<std::optional<RillvaneCore::FileIdentity>> removalsExpected_;
    std::vector<System::Url> spaceAsked_;
    std::vector<ChecksumCall> checksumCalls_;
    std::vector<FinishCall> finishCalls_;
    std::map<System::Url, RillvaneEngine::FileOrigin> origins_;
};

} // namespace TestSupport
