#pragma once

#include "RillvaneEngine/Ports.h"
#include "RillvaneLinux/Posix.h"
#include "System/MainQueue.h"
#include "System/SerialQueue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace RillvaneLinux {

// The engine's file system for downloads. `exists` and `open` run on the caller's thread; making a file, removing
// one and the free space run in order on the store's disk queue, and the files it hands out sync and close on a
// queue of their own, so the caller never waits for the disk there; checksums and finishing run one at a time, in the
// order asked, on its files queue. Every completion is posted to the main queue.
class DiskFileStore final : public RillvaneEngine::FileStore {
public:
    // Extended attributes that say where a finished file came from (the freedesktop names).
    static constexpr const char* originAttribute = "user.xdg.origin.url";
    static constexpr const char* referrerAttribute = "user.xdg.referrer.url";

    // `main` receives every completion; it must outlive the store. Destroying the store finishes the work already
    // asked for first.
    explicit DiskFileStore(System::MainQueue& main);
    ~DiskFileStore() override;
    DiskFileStore(const DiskFileStore&) = delete;
    DiskFileStore& operator=(const DiskFileStore&) = delete;

    // Whether anything is at the path (a folder counts, and so does a link, even one that leads nowhere: a partial
    // file created under its name would be written through it, outside the download folder). A path whose removal
    // is still queued counts as free.
    bool exists(const System::Url& file) override;
    // Makes the missing folders and a new file under the name, never opening one that is there: a name taken
    // meanwhile (by a file someone put there after the name was chosen) gives the first free numbered name, which
    // the file's `url()` then carries. Only a partial file this store made or opened at that name, still in place
    // and alone, is emptied and used again. A new file gets a random mark of its own (`PartialIdentity`). For a size
    // above 0, gives the file that length.
    void
    create(const System::Url& file, std::optional<std::int64_t> size,
           std::function<void(RillvaneEngine::Result<std::shared_ptr<RillvaneEngine::PieceFile>>)> completion) override;
    // Opens the file as it is, relative to its folder and never through a link. Refuses what isn't a regular file
    // with one name, or isn't the file this store made or opened there before. A file without a mark (an earlier
    // version made it) gets one. Throws RillvaneEngine::FileError (`missing()` when nothing is there).
    std::shared_ptr<RillvaneEngine::PieceFile> open(const System::Url& file) override;
    // As `open`, refusing a file other than `expected` (the one the record saved; `PartialIdentity::isSame`) when
    // one is given, whatever this store made or opened at the name.
    std::shared_ptr<RillvaneEngine::PieceFile>
    reopen(const System::Url& file, const std::optional<RillvaneCore::FileIdentity>& expected) override;
    // Removes the file on the disk queue, relative to its folder and never through a link, only when it is a
    // regular file and the one expected (else the one this store made or opened there, when it did); anything else
    // stays, with a log line saying why. Failures, a missing file above all, are ignored.
    void remove(const System::Url& file, const std::optional<RillvaneCore::FileIdentity>& expected) override;
    // The bytes an unprivileged user may still write on the folder's volume; absent when it cannot be told.
    void availableSpace(const System::Url& folder,
                        std::function<void(std::optional<std::int64_t>)> completion) override;
    // The device the folder lies on (its nearest existing folder's, for one still to be made).
    std::optional<std::uint64_t> volume(const System::Url& folder) override;

    // The lower-case hexadecimal digest of the file, read in blocks of 1 MiB from a descriptor opened without
    // waiting and never through a link; anything but a regular file (a FIFO, a device) is refused with a sentence,
    // and so is a partial file that isn't the one this store made.
    void checksum(const System::Url& file, RillvaneCore::Checksum::Algorithm algorithm,
                  std::function<void(RillvaneEngine::Result<std::string>)> completion) override;
    // Renames the partial file to the first free name in the folder (never replacing, the folder never made) and
    // records the origin, without user information, query or fragment, in the extended attributes. The partial file is
    // opened first and checked as `open` checks it; the rename names it relative to its folder's descriptor, and
    // the attributes are set on that descriptor, so a link or another file swapped in is never moved or marked.
    void finish(const System::Url& partial, const std::string& name, const System::Url& folder,
                RillvaneCore::DuplicateNaming naming, const RillvaneEngine::FileOrigin& origin,
                std::function<void(RillvaneEngine::Result<System::Url>)> completion) override;

    // Returns once the work asked of the disk and closing queues so far is done (for tests).
    void drain() {
        disk_->drain();
        closing_->drain();
    }

    // The free space of the folder's volume, on the caller's thread.
    static std::optional<std::int64_t> spaceIn(const System::Url& folder);

private:
    // On the queue: records where the file came from and takes the partial file's mark off; failures are logged, a
    // file system without such attributes is fine.
    void mark(int file, const RillvaneEngine::FileOrigin& origin) const;
    // On the queue: the checked move of `finish`. Throws RillvaneEngine::FileError.
    System::Url moveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& into,
                              const std::string& name, RillvaneCore::DuplicateNaming naming,
                              const RillvaneEngine::FileOrigin& origin);
    // The identity of the partial file this store made or opened at the path, if any.
    std::optional<RillvaneCore::FileIdentity> known(const std::filesystem::path& path);
    // The file a caller means at `path`: the identity it saved, else the one this store knows there.
    std::optional<RillvaneCore::FileIdentity> identityFor(const std::filesystem::path& path,
                                                          const std::optional<RillvaneCore::FileIdentity>& expected);
    void remember(const std::filesystem::path& path, const RillvaneCore::FileIdentity& identity);
    void forget(const std::filesystem::path& path);
    // On the disk queue: a new file at the path or, when that name is taken, at its first free numbered name.
    std::pair<std::filesystem::path, Posix::Entry> createFresh(const std::filesystem::path& path);

    System::MainQueue& main_;
    std::mutex removingLock_;
    std::multiset<std::filesystem::path> removing_; // removals asked for and not yet done
    std::mutex identitiesLock_;
    std::map<std::filesystem::path, RillvaneCore::FileIdentity> identities_; // the partial files made or opened
    // Held by whatever makes, removes or moves a file in a download folder, on whichever queue: each of those holds
    // the folder's lock in the kernel, which a second thread waits for spinning, as long as the first takes (making a
    // file allocates its inode, slow on a file system with many freed lately), where this one lets it sleep.
    std::mutex foldersLock_;
    std::shared_ptr<System::SerialQueue> disk_;
    // Where the files handed out sync and close, so that making a file never waits behind another file's sync.
    // Shared with them; it finishes its work before the store goes.
    std::shared_ptr<System::SerialQueue> closing_;
    // Last, so that it finishes its work before anything it uses goes.
    System::SerialQueue queue_;
};

} // namespace RillvaneLinux
