#pragma once

#include "RillvaneEngine/Ports.h"
#include "System/MainQueue.h"
#include "System/SerialQueue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Rillvane {

// The engine's file system for downloads. The five quick operations run on the caller's thread; checksums and
// finishing run one at a time, in the order asked, on the store's own queue, and their completions are posted to
// the main queue.
class DiskFileStore final : public RillvaneEngine::FileStore {
public:
    // Extended attributes that say where a finished file came from (the freedesktop names).
    static constexpr const char* originAttribute = "user.xdg.origin.url";
    static constexpr const char* referrerAttribute = "user.xdg.referrer.url";

    // `main` receives every completion; it must outlive the store. Destroying the store finishes the work already
    // asked for first. `beforeMoving`, when given, runs on the store's queue before each move into place: the
    // application makes it wait for the saves of the download list asked for so far, so that the list on disk
    // already says the download is finishing when its file appears under the final name. A run killed in between
    // then knows to look for the file instead of fetching it a second time.
    explicit DiskFileStore(System::MainQueue& main, std::function<void()> beforeMoving = {});

    // Whether anything is at the path (a folder counts, and so does a link, even one that leads nowhere: a partial
    // file created under its name would be written through it, outside the download folder).
    bool exists(const System::Url& file) override;
    // Makes the missing folders, empties or creates the file and, for a size above 0, gives it that length.
    // Throws RillvaneEngine::FileError.
    std::shared_ptr<RillvaneEngine::PieceFile> create(const System::Url& file,
                                                      std::optional<std::int64_t> size) override;
    // Opens the file as it is, creating it empty when missing. Throws RillvaneEngine::FileError.
    std::shared_ptr<RillvaneEngine::PieceFile> open(const System::Url& file) override;
    // Removes the file; failures, a missing file above all, are ignored.
    void remove(const System::Url& file) override;
    // The bytes an unprivileged user may still write on the folder's volume; absent when it cannot be told.
    std::optional<std::int64_t> availableSpace(const System::Url& folder) override;

    // The lower-case hexadecimal digest of the file, read in blocks of 1 MiB.
    void checksum(const System::Url& file, RillvaneCore::Checksum::Algorithm algorithm,
                  std::function<void(RillvaneEngine::Result<std::string>)> completion) override;
    // Renames the partial file to the first free name in the folder (never replacing, the folder never made) and
    // records the origin, without user information or fragment, in the extended attributes.
    void finish(const System::Url& partial, const std::string& name, const System::Url& folder,
                RillvaneCore::DuplicateNaming naming, const RillvaneEngine::FileOrigin& origin,
                std::function<void(RillvaneEngine::Result<System::Url>)> completion) override;

private:
    // On the queue: records where the file came from; failures are logged, a file system without such attributes is
    // fine.
    void mark(const std::filesystem::path& file, const RillvaneEngine::FileOrigin& origin) const;

    System::MainQueue& main_;
    std::function<void()> beforeMoving_;
    // Last, so that it finishes its work before anything it uses goes.
    System::SerialQueue queue_;
};

} // namespace Rillvane
