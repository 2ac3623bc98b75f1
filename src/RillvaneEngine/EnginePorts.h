#pragma once

#include "RillvaneCore/DownloadState.h"
#include "RillvaneCore/FileName.h"
#include "RillvaneEngine/Config.h"
#include "RillvaneEngine/JobContext.h"
#include "RillvaneEngine/Ports.h"
#include "RillvaneEngine/ServerConnections.h"
#include "RillvaneEngine/Tunables.h"
#include "System/Date.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace RillvaneEngine {

class Download;
class DownloadQueue;
class ListSaver;
class NameIndex;

// The download manager's ports and what it hands out across all its downloads, lent to every download's job as its
// `JobContext`. It holds the ports a job uses, the sources of chance and time, the numbers no two transfers or events
// share (transfer tokens, stamps) and the transfers per server; it reads the name index and the downloads taking a
// slot from the manager's queue and hands the open files to its saver. What only the manager can do (its settings and
// network state, a state change, a save, a pump, a change notice, a refill after a connection freed or worked) goes
// to it as its `Coordination`. Made by the manager and living as long as it; its thread only.
class EnginePorts final : public JobContext {
public:
    // A number in [0, 1), for retry jitter.
    using Random = std::function<double()>;
    // The current date, for the records' dates and HTTP-date Retry-After values.
    using Clock = std::function<System::Date()>;

    // What the manager answers and does for its downloads' jobs (see `JobContext`).
    class Coordination {
    public:
        virtual ~Coordination() = default;

        virtual const Config& config() const = 0;
        virtual const Tunables& tunables() const = 0;
        virtual bool online() const = 0;
        virtual void transition(Download& download, RillvaneCore::DownloadState state) = 0;
        virtual void save() = 0;
        virtual void whenSaved(std::function<void()> done) = 0;
        virtual void pump() = 0;
        virtual void notifyChange() = 0;
        virtual void connectionFreed(const ServerConnections::Server& server) = 0;
        virtual void connectionSucceeded(const ServerConnections::Server& server) = 0;

    protected:
        Coordination() = default;
        Coordination(const Coordination&) = default;
        Coordination& operator=(const Coordination&) = default;
    };

    // Without a random source the system's random generator is used; without a clock, the system clock. `types` is
    // the platform's type registry, which names a file by its media type; without one, the built-in table does.
    // `manager`, `queue` and `saver` outlive it.
    EnginePorts(Coordination& manager, const DownloadQueue& queue, ListSaver& saver,
                std::shared_ptr<HTTPTransport> transport, std::shared_ptr<FileStore> files,
                std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Notifier> notifier, Random random, Clock clock,
                RillvaneCore::FileName::TypeRegistry types);
    EnginePorts(const EnginePorts&) = delete;
    EnginePorts& operator=(const EnginePorts&) = delete;

    const Config& config() const override { return manager_.config(); }
    const Tunables& tunables() const override { return manager_.tunables(); }
    bool online() const override { return manager_.online(); }
    HTTPTransport& transport() override { return *transport_; }
    FileStore& files() override { return *files_; }
    Scheduler& scheduler() override { return *scheduler_; }
    Notifier& notifier() override { return *notifier_; }
    const RillvaneCore::FileName::TypeRegistry& types() const override { return types_; }
    double randomNumber() override { return random_(); }
    System::Date date() override { return clock_(); }
    std::int64_t nextToken() override { return nextToken_++; }
    NameIndex& names() override;
    const std::vector<Download*>& active() const override;
    ServerConnections& servers() override { return servers_; }
    void connectionFreed(const ServerConnections::Server& server) override { manager_.connectionFreed(server); }
    void connectionSucceeded(const ServerConnections::Server& server) override { manager_.connectionSucceeded(server); }
    std::uint64_t stamp() override { return ++stamps_; }

    void transition(Download& download, RillvaneCore::DownloadState state) override {
        manager_.transition(download, std::move(state));
    }
    void save() override { manager_.save(); }
    void whenSaved(std::function<void()> done) override { manager_.whenSaved(std::move(done)); }
    void pump() override { manager_.pump(); }
    void notifyChange() override { manager_.notifyChange(); }
    void holdFile(Download& download, std::shared_ptr<PieceFile> file) override;
    void closeFile(Download& download) override;

    const ServerConnections& servers() const { return servers_; }
    // Whether the file store has something at the path, for the manager's views.
    bool fileExists(const System::Url& file) const { return files_->exists(file); }
    // Above every transfer token handed out.
    std::int64_t tokenAfterLast() const { return nextToken_; }

private:
    Coordination& manager_;
    const DownloadQueue& queue_;
    ListSaver& saver_;
    std::shared_ptr<HTTPTransport> transport_;
    std::shared_ptr<FileStore> files_;
    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<Notifier> notifier_;
    Random random_;
    Clock clock_;
    RillvaneCore::FileName::TypeRegistry types_;
    std::int64_t nextToken_ = 1;
    std::uint64_t stamps_ = 0;  // the last stamp given
    ServerConnections servers_; // running transfers per server, over all downloads
};

} // namespace RillvaneEngine
