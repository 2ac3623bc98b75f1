#pragma once

#include "RillvaneCore/Checksum.h"
#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneCore/DuplicateNaming.h"
#include "RillvaneEngine/ListChanges.h"
#include "RillvaneEngine/Transfer.h"
#include "System/Url.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The interfaces through which the engine reaches the network, the disk, the clock, power management,
// notifications and its saved list. The engine calls every operation from its one thread and relies on every
// callback arriving on that thread, never from inside one of these calls.
namespace RillvaneEngine {

// Why a file operation failed: the readable description the engine puts after "Couldn't …: " (the system's
// wording, "No space left on device", or a sentence of the store's own) and the kind of trouble it was.
struct FileFailure {
    enum class Kind {
        missing,      // the file, or a folder on its way, is not there
        exists,       // something is already where the file was to go
        notPermitted, // the system refused: no permission, a read-only volume
        noSpace,      // the volume, or the user's share of it, is full
        replaced,     // another file was put where the one asked for was: that one is gone, this one isn't ours
        other,        // anything else: the file is there and unusable, the disk failed, a store's own refusal
    };

    std::string description;
    Kind kind = Kind::other;

    friend bool operator==(const FileFailure&, const FileFailure&) = default;
};

// A file operation that answers at once failed: the failure, thrown. Those that complete later deliver it as a
// value in their Result instead.
class FileError : public std::runtime_error {
public:
    explicit FileError(FileFailure failure) : std::runtime_error(failure.description), failure_(std::move(failure)) {}
    explicit FileError(const std::string& description, FileFailure::Kind kind = FileFailure::Kind::other)
        : FileError(FileFailure{description, kind}) {}

    const FileFailure& failure() const { return failure_; }
    std::string description() const { return failure_.description; }
    FileFailure::Kind kind() const { return failure_.kind; }
    // The file was not there, as opposed to being there and unusable.
    bool missing() const { return failure_.kind == FileFailure::Kind::missing; }
    // Another file is where the one asked for was.
    bool replaced() const { return failure_.kind == FileFailure::Kind::replaced; }

private:
    FileFailure failure_;
};

// What a transfer reports when its body can't be written into the file: a full disk is told apart from other
// trouble, since retrying doesn't mend it.
inline TransferError writeFailure(const FileError& error) {
    return TransferError{.message = "Couldn't write to the file: " + error.description(),
                         .kind = error.kind() == FileFailure::Kind::noSpace ? TransferError::Kind::noSpace
                                                                            : TransferError::Kind::fileSystem};
}

// The outcome of a file operation that completes later: the value, or why there is none.
template <class T> using Result = std::variant<T, FileFailure>;

// An open partial file. Transfers write into it from their own threads while the download store syncs it, so
// implementations make their operations safe against each other; a sync need not hold writes back, since what it
// must make durable is what was written before it began.
class PieceFile {
public:
    virtual ~PieceFile() = default;

    // Writes the bytes at that absolute offset; throws FileError.
    virtual void write(std::span<const std::byte> bytes, std::int64_t offset) = 0;
    // Takes bytes to write at that offset without the caller waiting for the disk: they count as written from now
    // on, so the next sync or the close writes them before it makes the file durable (a failed write fails that sync
    // and every later one). For a transfer stopped on the engine's thread with bytes it has not written yet. This
    // default writes them at once. Throws FileError when the file takes no more writes.
    virtual void writeLater(std::vector<std::byte> bytes, std::int64_t offset) { write(bytes, offset); }
    // Makes the bytes written so far durable; throws FileError. Once a sync has failed, later ones fail too.
    virtual void sync() = 0;
    // Releases the file, making its bytes durable first; later writes fail at once. Returns without waiting for the
    // disk: the release may finish on another thread, and a sync asked afterwards still covers every byte written.
    virtual void close() = 0;

    // The file's link, as the records name it (their `partial`).
    virtual const System::Url& url() const = 0;
    // True when the file was made empty, so that nothing it held before counts any more; false when it was reopened
    // with the bytes of an earlier run.
    virtual bool startedEmpty() const = 0;
    // Which file it is on its volume, when the store can tell; the record keeps it for reopening.
    virtual std::optional<RillvaneCore::FileIdentity> identity() const { return std::nullopt; }
    // The file's length as it stands, when the store can tell: a file reopened after a crash or cut short by hand
    // may hold fewer bytes than the list counts. Throws FileError.
    virtual std::optional<std::int64_t> length() const { return std::nullopt; }
    // Cuts the file back (or extends it with zeros) to `length` bytes. Throws FileError; this default refuses.
    virtual void setLength(std::int64_t length) {
        static_cast<void>(length);
        throw FileError("The file's length can't be changed.");
    }
};

// One started request. Events come in this order: one `Response` (or a `Failed` with 0 written when no answer
// comes); no body byte is written before `accept`; then `Progress` events and one final `Finished` or `Failed`.
// Destroying a transfer stops it as `cancel()` does.
class Transfer {
public:
    virtual ~Transfer() = default;

    // Lets the body flow into the file from `offset` on, stopping before the exclusive `end` when one is given;
    // reaching it finishes the transfer, and an offset already at or past it finishes it at once with 0 bytes.
    virtual void accept(std::shared_ptr<PieceFile> file, std::int64_t offset, std::optional<std::int64_t> end) = 0;
    // The file offset of the next byte this transfer writes; safe to read while the transfer writes.
    virtual std::int64_t position() const = 0;
    // Moves the exclusive end; a transfer already at or past it finishes at once with its count.
    virtual void setEnd(std::int64_t end) = 0;
    // Stops the transfer; no more bytes are written and no event is needed afterwards.
    virtual void cancel() = 0;
};

class HTTPTransport {
public:
    virtual ~HTTPTransport() = default;

    // Starts the request and returns its transfer before any event; the events arrive later, one at a time.
    virtual std::unique_ptr<Transfer> start(const TransferRequest& request,
                                            std::function<void(TransferEvent)> events) = 0;
    // One limit in bytes per second for all transfers together; absent: unlimited.
    virtual void setSpeedLimit(std::optional<std::int64_t> bytesPerSecond) = 0;
};

// The file system for downloads. Whatever may wait for the disk (making a file, removing one, free space, digests,
// moves) completes later or happens later, so the engine's thread never waits for it.
class FileStore {
public:
    virtual ~FileStore() = default;

    // Whether something is at the path; a file whose removal was asked for counts as gone.
    virtual bool exists(const System::Url& file) = 0;
    // Creates the file afresh (emptying one that is there, making missing folders) open for writing; `size` is the
    // expected final size when known. Delivers the file, or the error, later.
    virtual void create(const System::Url& file, std::optional<std::int64_t> size,
                        std::function<void(Result<std::shared_ptr<PieceFile>>)> completion) = 0;
    // Opens an existing file for writing without changing it. Throws FileError (`missing()` when it is not there).
    virtual std::shared_ptr<PieceFile> open(const System::Url& file) = 0;
    // Opens it as `open` does, refusing (with a FileError that is `replaced()`) a file other than `expected` where
    // the store can tell. A store that can't tells nothing and just opens.
    virtual std::shared_ptr<PieceFile> reopen(const System::Url& file,
                                              const std::optional<RillvaneCore::FileIdentity>& expected) {
        static_cast<void>(expected);
        return open(file);
    }
    // Deletes the file when it is there, in its own time but before any later `create` of the same file. A file
    // other than `expected` (the one the record saved), where the store can tell, is left alone: it is no longer
    // the download's own, and a later `create` of the name takes a fresh one.
    virtual void remove(const System::Url& file, const std::optional<RillvaneCore::FileIdentity>& expected) = 0;
    // Free bytes on the folder's volume, delivered later; absent when that cannot be told.
    virtual void availableSpace(const System::Url& folder,
                                std::function<void(std::optional<std::int64_t>)> completion) = 0;
    // Which volume the folder lies on, when the store can tell, so that downloads into folders of one volume are
    // counted against the same free space; absent: only downloads into the same folder are.
    virtual std::optional<std::uint64_t> volume(const System::Url& folder) {
        static_cast<void>(folder);
        return std::nullopt;
    }
    // The digest of the whole file as hexadecimal text (either letter case), computed away from the engine's thread.
    virtual void checksum(const System::Url& file, RillvaneCore::Checksum::Algorithm algorithm,
                          std::function<void(Result<std::string>)> completion) = 0;
    // Moves the partial file into the folder under `name`, or under its first free numbered copy in `naming` when
    // the name is taken (never replacing a file), records the origin on it and delivers the final file's URL.
    virtual void finish(const System::Url& partial, const std::string& name, const System::Url& folder,
                        RillvaneCore::DuplicateNaming naming, const FileOrigin& origin,
                        std::function<void(Result<System::Url>)> completion) = 0;
};

// Pending delayed work. Dropping the handle does not cancel the work.
class Cancellable {
public:
    virtual ~Cancellable() = default;

    // The work does not run afterwards; cancelling work that has run does nothing.
    virtual void cancel() = 0;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Seconds on a monotonic clock with an arbitrary zero.
    virtual double now() const = 0;
    // Runs the work once on the engine's thread after at least `seconds`.
    virtual std::unique_ptr<Cancellable> after(double seconds, std::function<void()> work) = 0;
    // Runs the work once on the engine's thread when the current turn of its event loop ends, after what this turn
    // does: where the changes of one turn are saved together.
    virtual std::unique_ptr<Cancellable> atTurnEnd(std::function<void()> work) { return after(0, std::move(work)); }
};

class PowerAssertion {
public:
    virtual ~PowerAssertion() = default;

    // True keeps the machine from idle sleep until it is called with false.
    virtual void keepAwake(bool awake) = 0;
};

// Tells the user about downloads; whether and how is the notifier's own decision.
class Notifier {
public:
    virtual ~Notifier() = default;

    // The record is already finished, with its final file.
    virtual void finished(const RillvaneCore::DownloadRecord& record) = 0;
    // `reason` is the failed state's message.
    virtual void failed(const RillvaneCore::DownloadRecord& record, const std::string& reason) = 0;
    // The server refused the link of a running download, which now waits for a fresh link.
    virtual void linkExpired(const RillvaneCore::DownloadRecord& record) = 0;
    // Downloads added by one command (several links pasted, a range of names), by id in the order added: told once,
    // after they are all added and before any of them starts, so that the notifier may tell of them as one series.
    virtual void addedTogether(const std::vector<std::int64_t>& ids) { (void)ids; }
};

// The engine's part of a save: what progress a record may count, decided where the store writes, just before it
// writes. The store runs it on its own thread, one save after another, never on the engine's.
class ListDurability {
public:
    virtual ~ListDurability() = default;

    // Syncs the piece files (failures taken into account, not thrown) and gives back the changes as they may be
    // written: saved progress never counts bytes whose sync has not succeeded.
    virtual ListChanges settle(ListChanges changes, const std::vector<std::shared_ptr<PieceFile>>& syncing) = 0;
    // The changes settled last are in the saved list.
    virtual void written(const ListChanges& changes) = 0;
};

// The saved list of downloads.
class DownloadStore {
public:
    virtual ~DownloadStore() = default;

    // The saved records in their saved order, each made once and shared: the engine keeps them as what it last
    // saved, so that a long list of downloads unchanged since is not copied again for the first save. Empty when
    // nothing was saved or it cannot be read; records that are not sound (`RecordCheck`) are left out.
    virtual std::vector<SavedRecord> loadShared() = 0;
    // Changes the saved list as `changes` say, once `durability` has settled them over the piece files (`syncing`),
    // on the store's thread: the rows written are the ones it gives back, and it hears when they are written. Saves
    // take effect in the order they were made, each whole or not at all; a save not yet begun may be folded into a
    // later one (whose files to sync it then also takes).
    virtual void save(ListChanges changes, std::vector<std::shared_ptr<PieceFile>> syncing,
                      std::shared_ptr<ListDurability> durability) = 0;
    // Returns once every earlier save has taken effect.
    virtual void flush() = 0;
    // Returns at once; `done` runs on the main thread once every earlier save has taken effect (or failed), so a
    // step that the saved list must know of first can wait without blocking.
    virtual void whenSaved(std::function<void()> done) = 0;
};

} // namespace RillvaneEngine
