#pragma once

#include "RillvaneEngine/Ports.h"
#include "System/MainQueue.h"
#include "System/SerialQueue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>

namespace Rillvane {

// The engine's file system for downloads. `exists` and `open` run on the caller's thread; making a file, removing
// one and the free space run in order on the store's disk queue, and the files it hands out sync and close on a
// queue of their own, so the caller never waits for the disk there; checksums and finishing run one at a time, in the order asked,
// on its files queue. Every completion is posted to the main queue.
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
    // Makes the missing folders, empties or creates the file and, for a size above 0, gives it that length.
    void create(const System::Url& file, std::optional<std::int64_t> size,
                std::function<void(RillvaneEngine::Result<std::shared_ptr<RillvaneEngine::PieceFile>>)> completion)
        override;
    // Opens the file as it is, creating it empty when missing. Throws RillvaneEngine::FileError.
    std::shared_ptr<RillvaneEngine::PieceFile> open(const System::Url& file) override;
    // Removes the file on the disk queue; failures, a missing file above all, are ignored.
    void remove(const System::Url& file) override;
    // The bytes an unprivileged user may still write on the folder's volume; absent when it cannot be told.
    void availableSpace(const System::Url& folder,
                        std::function<void(std::optional<std::int64_t>)> completion) override;

    // The lower-case hexadecimal digest of the file, read in blocks of 1 MiB.
    void checksum(const System::Url& file, RillvaneCore::Checksum::Algorithm algorithm,
                  std::function<void(RillvaneEngine::Result<std::string>)> completion) override;
    // Renames the partial file to the first free name in the folder (never replacing, the folder never made) and
    // records the origin, without user information or fragment, in the extended attributes.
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
    // On the queue: records where the file came from; failures are logged, a file system without such attributes is
    // fine.
    void mark(const std::filesystem::path& file, const RillvaneEngine::FileOrigin& origin) const;

    System::MainQueue& main_;
    std::mutex removingLock_;
    std::multiset<std::filesystem::path> removing_; // removals asked for and not yet done
    std::shared_ptr<System::SerialQueue> disk_;
    // Where the files handed out sync and close, so that making a file never waits behind another file's sync.
    // Shared with them; it finishes its work before the store goes.
    std::shared_ptr<System::SerialQueue> closing_;
    // Last, so that it finishes its work before anything it uses goes.
    System::SerialQueue queue_;
};

} // namespace Rillvane
