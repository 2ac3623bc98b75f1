/*
 * Holds each file as a shared byte vector under its URL, and hands out piece files that write
 * straight into that vector and read the store's fault settings. Each request is logged before it
 * can fail, so a test sees failed attempts too. Checksums, moves and free-space answers pass
 * through queues of held completions: a release takes the oldest and posts it to the scheduler, at
 * once unless the test defers it. The outcome of a checksum or move is worked out only when the
 * posted work runs, while a creation or a free-space figure is settled when asked.
 */
#include "support/Engine/MemoryFileStore.h"

#include "RillvaneCore/FileName.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace TestSupport {
namespace {

using RillvaneEngine::FileError;
using RillvaneEngine::FileFailure;
using RillvaneEngine::Result;

// Scrambles the bits so that inputs close together give unlike outputs. Each step can be undone
// (the multipliers are odd), so two different inputs never give the same output.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}

} // namespace

// A closed file fails first, then the injected fault, then a negative offset; a failed write
// leaves the bytes and the count untouched.
void MemoryFile::write(std::span<const std::byte> bytes, std::int64_t offset) {
    if (closed_) {
        throw FileError("Bad file descriptor");
    }
    if (faults_->write) {
        throw FileError(*faults_->write, faults_->writeKind);
    }
    if (offset < 0) {
        throw FileError("Invalid argument");
    }
    auto start = static_cast<std::size_t>(offset);
    // Writing 4 bytes at offset 10 of a 3-byte file makes it 14 long, with bytes 3 to 9 zero. A
    // write inside the file never shortens it.
    if (bytes_->size() < start + bytes.size()) {
        bytes_->resize(start + bytes.size());
    }
    std::copy(bytes.begin(), bytes.end(), bytes_->begin() + static_cast<std::ptrdiff_t>(start));
    // Counts bytes handed over, so writing the same range twice counts twice.
    written_ += static_cast<std::int64_t>(bytes.size());
}

// Cuts the file or extends it with zeros. The injected write fault does not apply here.
void MemoryFile::setLength(std::int64_t length) {
    if (closed_) {
        throw FileError("Bad file descriptor");
    }
    if (length < 0) {
        throw FileError("Invalid argument");
    }
    bytes_->resize(static_cast<std::size_t>(length));
}

void MemoryFile::sync() {
    // Counted before the fault, so failed syncs count as well.
    ++syncs_;
    if (faults_->sync) {
        throw FileError(*faults_->sync);
    }
}

// The faults are shared with every file handed out, so a fault switched on later also reaches
// files already open.
MemoryFileStore::MemoryFileStore(std::shared_ptr<ManualScheduler> scheduler)
    : scheduler_(std::move(scheduler)), faults_(std::make_shared<FileFaults>()) {}

// Not the real algorithm: a test that wants a checksum to match must take the expected value from
// here.
std::string MemoryFileStore::digest(std::span<const std::byte> bytes, RillvaneCore::Checksum::Algorithm algorithm) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::byte b : bytes) {
        hash = (hash ^ static_cast<std::uint64_t>(b)) * 0x100000001b3ULL;
    }
    std::size_t length = algorithm == RillvaneCore::Checksum::Algorithm::sha256 ? 64
                         : algorithm == RillvaneCore::Checksum::Algorithm::sha1 ? 40
                                                                                : 32;
    std::string hex;
    // Each round adds 16 digits, so 40 digits take three rounds, 48 digits cut to 40. The length
    // goes into the mix, so one algorithm's digest is not merely the start of another's.
    for (std::uint64_t round = 0; hex.size() < length; ++round) {
        char chunk[17];
        std::snprintf(chunk, sizeof chunk, "%016llx",
                      static_cast<unsigned long long>(mix(hash + round * 0x9e3779b97f4a7c15ULL + length)));
        hex += chunk;
    }
    hex.resize(length);
    return hex;
}

// Installs a new vector instead of changing the old one, so a piece file opened before keeps
// writing to the bytes it had and no longer affects the store's file.
void MemoryFileStore::put(const System::Url& file, std::vector<std::byte> bytes) {
    files_.insert_or_assign(file, std::make_shared<std::vector<std::byte>>(std::move(bytes)));
}

std::optional<std::vector<std::byte>> MemoryFileStore::contents(const System::Url& file) const {
    auto found = files_.find(file);
    if (found == files_.end()) {
        return std::nullopt;
    }
    return *found->second;
}

std::vector<System::Url> MemoryFileStore::fileURLs() const {
    std::vector<System::Url> urls;
    for (const auto& [url, bytes] : files_) {
        urls.push_back(url);
    }
    return urls;
}

// Looks through every file ever handed out, including those since removed or moved in the store.
std::vector<std::shared_ptr<MemoryFile>> MemoryFileStore::openFiles() const {
    std::vector<std::shared_ptr<MemoryFile>> open;
    for (const auto& file : handedOut_) {
        if (!file->isClosed()) {
            open.push_back(file);
        }
    }
    return open;
}

std::shared_ptr<MemoryFile> MemoryFileStore::handOut(const System::Url& file, bool startedEmpty) {
    // `at` throws when the file is absent, so callers put it there or check for it first.
    auto piece = std::make_shared<MemoryFile>(file, startedEmpty, files_.at(file), faults_);
    handedOut_.push_back(piece);
    return piece;
}

void MemoryFileStore::create(const System::Url& file, std::optional<std::int64_t> size,
                             std::function<void(Result<std::shared_ptr<RillvaneEngine::PieceFile>>)> completion) {
    // Made at once, so that a removal asked afterwards comes after it, as on a file store's own queue.
    Result<std::shared_ptr<RillvaneEngine::PieceFile>> result = FileFailure{""};
    try {
        result = createNow(file, size);
    } catch (const FileError& error) {
        result = error.failure();
    }
    // The result is already in the closure, so this completion arrives even if the store is gone
    // by then.
    scheduler_->post([completion = std::move(completion), result = std::move(result)] { completion(result); });
}

// The size is only logged: the file starts empty whatever was asked, and one already there is
// replaced.
std::shared_ptr<RillvaneEngine::PieceFile> MemoryFileStore::createNow(const System::Url& file,
                                                                      std::optional<std::int64_t> size) {
    creates_.emplace_back(file, size);
    if (createError) {
        throw FileError(*createError);
    }
    put(file);
    return handOut(file, true);
}

// An injected error wins over a missing file, whether or not the file is there.
std::shared_ptr<RillvaneEngine::PieceFile> MemoryFileStore::open(const System::Url& file) {
    opens_.push_back(file);
    if (openError) {
        throw FileError(*openError, openErrorKind);
    }
    if (!has(file)) {
        throw FileError(missingMessage, FileFailure::Kind::missing);
    }
    return handOut(file, false);
}

// The expected identity is logged but not compared, and removing an absent file does nothing. A
// piece file still open keeps its bytes, as it shares their ownership.
void MemoryFileStore::remove(const System::Url& file, const std::optional<RillvaneCore::FileIdentity>& expected) {
    removes_.push_back(file);
    removalsExpected_.push_back(expected);
    files_.erase(file);
}

void MemoryFileStore::availableSpace(const System::Url& folder,
                                     std::function<void(std::optional<std::int64_t>)> completion) {
    spaceAsked_.push_back(folder);
    auto listed = freeSpaceIn.find(folder);
    // A folder listed with an absent value answers that its space cannot be told, even when
    // `freeSpace` is set. The figure is kept with the completion, so later changes to either
    // setting do not alter a held answer.
    const std::optional<std::int64_t> space = listed != freeSpaceIn.end() ? listed->second : freeSpace;
    heldSpace_.emplace_back(space, std::move(completion));
    if (!deferSpace) {
        releaseSpace();
    }
}

// The outer optional says whether the test gives an answer, the inner one whether the space can be
// told. An empty inner value therefore reports unknown space, while leaving the argument out gives
// the figure noted when asked.
bool MemoryFileStore::releaseSpace(std::optional<std::optional<std::int64_t>> space) {
    if (heldSpace_.empty()) {
        return false;
    }
    auto [asked, completion] = std::move(heldSpace_.front());
    heldSpace_.pop_front();
    scheduler_->post([completion = std::move(completion), space = space.value_or(asked)] { completion(space); });
    return true;
}

std::optional<std::uint64_t> MemoryFileStore::volume(const System::Url& folder) {
    auto listed = volumes.find(folder);
    return listed != volumes.end() ? std::optional(listed->second) : std::nullopt;
}

Result<std::string> MemoryFileStore::computeChecksum(const ChecksumCall& call) const {
    if (checksumError) {
        return FileFailure{*checksumError};
    }
    auto bytes = contents(call.file);
    if (!bytes) {
        return FileFailure{missingMessage, FileFailure::Kind::missing};
    }
    return digest(*bytes, call.algorithm);
}

// Every failure returns before anything is changed, so the partial file stays where it was and can
// be finished again.
Result<System::Url> MemoryFileStore::performFinish(const FinishCall& call) {
    if (finishError) {
        return FileFailure{*finishError};
    }
    auto moved = files_.find(call.partial);
    if (moved == files_.end()) {
        return FileFailure{missingMessage, FileFailure::Kind::missing};
    }
    // The partial is still in the store while names are tried, so its own name counts as taken if
    // it lies in the target folder.
    std::string name = RillvaneCore::FileName::unique(
        call.name, call.naming, [&](const std::string& candidate) { return has(call.folder.appending(candidate)); });
    System::Url target = call.folder.appending(name);
    // The pointer is copied before the erase destroys its entry. The bytes themselves do not move,
    // so a piece file still open goes on writing to them under its old URL.
    auto bytes = moved->second;
    files_.erase(moved);
    files_.insert_or_assign(target, std::move(bytes));
    origins_.insert_or_assign(target, call.origin);
    return target;
}

void MemoryFileStore::checksum(const System::Url& file, RillvaneCore::Checksum::Algorithm algorithm,
                               std::function<void(Result<std::string>)> completion) {
    ChecksumCall call{file, algorithm};
    checksumCalls_.push_back(call);
    heldChecksums_.push_back({call, std::move(completion)});
    // Releases the oldest held one, which is this call unless earlier ones are still waiting.
    if (!deferChecksums) {
        releaseChecksum();
    }
}

void MemoryFileStore::finish(const System::Url& partial, const std::string& name, const System::Url& folder,
                             RillvaneCore::DuplicateNaming naming, const RillvaneEngine::FileOrigin& origin,
                             std::function<void(Result<System::Url>)> completion) {
    FinishCall call{partial, name, folder, naming, origin};
    finishCalls_.push_back(call);
    heldFinishes_.push_back({call, std::move(completion)});
    if (!deferFinishes) {
        releaseFinish();
    }
}

bool MemoryFileStore::releaseChecksum(std::optional<Result<std::string>> result) {
    if (heldChecksums_.empty()) {
        return false;
    }
    HeldChecksum held = std::move(heldChecksums_.front());
    // A weak reference, so queued work does not keep the store alive; if the store is gone, the
    // completion is never called.
    heldChecksums_.pop_front();
    // The digest is taken when the work runs, as a file store's own queue would read the file then.
    std::weak_ptr<MemoryFileStore> weak = weak_from_this();
    scheduler_->post([weak, held = std::move(held), result = std::move(result)] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        held.completion(result ? *result : self->computeChecksum(held.call));
    });
    return true;
}

// A result given by the test replaces the move altogether: nothing is renamed, no origin is
// recorded, and the partial stays in the store even if the result reports success.
bool MemoryFileStore::releaseFinish(std::optional<Result<System::Url>> result) {
    if (heldFinishes_.empty()) {
        return false;
    }
    HeldFinish held = std::move(heldFinishes_.front());
    heldFinishes_.pop_front();
    std::weak_ptr<MemoryFileStore> weak = weak_from_this();
    scheduler_->post([weak, held = std::move(held), result = std::move(result)] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        held.completion(result ? *result : self->performFinish(held.call));
    });
    return true;
}

} // namespace TestSupport
