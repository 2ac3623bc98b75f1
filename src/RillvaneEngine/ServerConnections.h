#pragma once

#include <map>
#include <optional>
#include <string>

namespace RillvaneEngine {

// The running transfers per server over all downloads, which the per-server connection limit is checked against.
// A server is the host of a download's link; links without a host share one. A server whose count reaches 0 is
// forgotten, so the map holds only servers with transfers running.
class ServerConnections {
public:
    using Server = std::optional<std::string>;
    using Counts = std::map<Server, int>;

    // One more transfer runs against `server`.
    void add(const Server& server);
    // One transfer against `server` ended; nothing when none was counted.
    void remove(const Server& server);
    // A download's `count` transfers now count against `to` (its link changed host).
    void move(const Server& from, const Server& to, int count);
    // The transfers running against `server`.
    int count(const Server& server) const;
    const Counts& counts() const { return counts_; }

private:
    void lower(const Server& server, int by);

    Counts counts_;
};

} // namespace RillvaneEngine
