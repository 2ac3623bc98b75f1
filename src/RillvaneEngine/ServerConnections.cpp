/*
 * Keeps a count per server in a map where a missing entry reads as zero; ending and moving
 * transfers both take counts off through one helper.
 */
#include "RillvaneEngine/ServerConnections.h"

namespace RillvaneEngine {

void ServerConnections::add(const Server& server) {
    ++counts_[server];
}

void ServerConnections::remove(const Server& server) {
    lower(server, 1);
}

void ServerConnections::move(const Server& from, const Server& to, int count) {
    if (count <= 0 || from == to) {
        return;
    }
    lower(from, count);
    counts_[to] += count;
}

int ServerConnections::count(const Server& server) const {
    auto found = counts_.find(server);
    return found == counts_.end() ? 0 : found->second;
}

void ServerConnections::lower(const Server& server, int by) {
    auto found = counts_.find(server);
    // Taking 3 from a count of 2 gives -1, which drops the entry just as 0 does.
    if (found != counts_.end() && (found->second -= by) <= 0) {
        counts_.erase(found);
    }
}

} // namespace RillvaneEngine
