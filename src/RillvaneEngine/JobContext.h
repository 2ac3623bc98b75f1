#pragma once

#include "RillvaneCore/DownloadState.h"
#include "RillvaneCore/FileName.h"
#include "RillvaneEngine/Config.h"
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
class NameIndex;

// What a download's job may ask of the engine that runs it: the settings and the ports to read, the few list-wide
// facts a job weighs (the name index, the downloads taking a slot, the transfers per server), and the coordination
// it asks for: a state change, a save, a pump, a change notice, holding or closing its open file. The download
// manager's `EnginePorts` implements it; the job never sees the queue, the saver or the other downloads' jobs.
class JobContext {
public:
    virtual ~JobContext() = default;

    virtual const Config& config() const = 0;
    virtual const Tunables& tunables() const = 0;
    virtual bool online() const = 0;
    virtual HTTPTransport& transport() = 0;
    virtual FileStore& files() = 0;
    virtual Scheduler& scheduler() = 0;
    virtual Notifier& notifier() = 0;
    virtual const RillvaneCore::FileName::TypeRegistry& types() const = 0;
    // A number in [0, 1), for retry jitter; the current date.
    virtual double randomNumber() = 0;
    virtual System::Date date() = 0;
    // A token no transfer of any download has carried.
    virtual std::int64_t nextToken() = 0;

    // What the listed downloads hold by name and by partial file (what new names must avoid), to look up rather
    // than walk.
    virtual NameIndex& names() = 0;
    // The downloads taking a slot (running, verifying, finishing or waiting to retry), this one included.
    virtual const std::vector<Download*>& active() const = 0;
    // The running transfers per server, over all downloads; a job adds and removes its own.
    virtual ServerConnections& servers() = 0;
    // One of the job's transfers against `server` ended or was stopped: the downloads that the per-server limit held
    // back there get their turn once the current step is over.
    virtual void connectionFreed(const ServerConnections::Server& server) = 0;
    // A connection to `server` works (a transfer's first bytes came, or it finished its piece): the downloads whose
    // pieces wait out a back-off there try again once the current step is over.
    virtual void connectionSucceeded(const ServerConnections::Server& server) = 0;
    // A number above every one given before, which orders a back-off and a connection that worked.
    virtual std::uint64_t stamp() = 0;

    // The one state change: state, speed, priority, save, ticker, change notice (the last three once at the end of
    // the engine's batch, when one is open).
    virtual void transition(Download& download, RillvaneCore::DownloadState state) = 0;
    virtual void save() = 0;
    // Runs `done` once every change made so far is in the saved list (or its saving failed).
    virtual void whenSaved(std::function<void()> done) = 0;
    // Starts what fits in the slots.
    virtual void pump() = 0;
    virtual void notifyChange() = 0;
    // Makes `file` the download's open file, which every save syncs until it is closed.
    virtual void holdFile(Download& download, std::shared_ptr<PieceFile> file) = 0;
    // Closes the download's open file; the next save syncs it before the list that counts its bytes is written.
    virtual void closeFile(Download& download) = 0;

protected:
    JobContext() = default;
    JobContext(const JobContext&) = default;
    JobContext& operator=(const JobContext&) = default;
};

} // namespace RillvaneEngine
