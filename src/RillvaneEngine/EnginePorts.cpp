/*
 * Lends jobs the ports and shared sources they use, passing name and slot lookups to the queue and
 * open files to the saver.
 */
#include "RillvaneEngine/EnginePorts.h"

#include "RillvaneEngine/DownloadQueue.h"
#include "RillvaneEngine/ListSaver.h"

#include <random>
#include <utility>

namespace RillvaneEngine {
namespace {

EnginePorts::Random systemRandom() {
    // Held by shared pointer because a `std::function` may be copied: copies then draw on one
    // sequence instead of each repeating the same numbers.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    // 53 random bits scaled into [0, 1): never 1, unlike some library distributions.
    return [engine] { return static_cast<double>((*engine)() >> 11) * 0x1p-53; };
}

} // namespace

// An empty `random` or `clock` is replaced here, so calling either later cannot throw
// `std::bad_function_call`; `types` may stay empty.
EnginePorts::EnginePorts(Coordination& manager, const DownloadQueue& queue, ListSaver& saver,
                         std::shared_ptr<HTTPTransport> transport, std::shared_ptr<FileStore> files,
                         std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Notifier> notifier, Random random,
                         Clock clock, RillvaneCore::FileName::TypeRegistry types)
    : manager_(manager), queue_(queue), saver_(saver), transport_(std::move(transport)), files_(std::move(files)),
      scheduler_(std::move(scheduler)), notifier_(std::move(notifier)),
      random_(random ? std::move(random) : systemRandom()),
      clock_(clock ? std::move(clock) : Clock(System::Dates::now)), types_(std::move(types)) {}

// Can be changed through the const queue, which keeps its index mutable.
NameIndex& EnginePorts::names() {
    return queue_.names();
}

const std::vector<Download*>& EnginePorts::active() const {
    return queue_.active();
}

void EnginePorts::holdFile(Download& download, std::shared_ptr<PieceFile> file) {
    saver_.holdFile(download, std::move(file));
}

void EnginePorts::closeFile(Download& download) {
    saver_.closeFile(download);
}

} // namespace RillvaneEngine
