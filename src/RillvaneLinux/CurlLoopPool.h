#pragma once

#include "System/Url.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace RillvaneLinux {

class CurlLoop;
class CurlShare;

// The transport's transfer loops: a fixed few, made with the transport, so that the pieces of one download decrypt
// and copy their bytes on several cores while any number of transfers still runs on a fixed number of threads. Each
// loop keeps its own connections (libcurl shares a connection cache only within one thread), so a transfer goes where
// it keeps the most of them: to a loop that last served its host, which holds that host's idle connection and
// certificate store, unless a transfer of the same link runs there already, which is a piece of the same download
// that would then share a core with it. The loops' requests share one cache of resolved names and TLS sessions.
class CurlLoopPool final : public std::enable_shared_from_this<CurlLoopPool> {
public:
    // What the pool knows of one loop when a transfer starts.
    struct Load {
        int sameLink = 0;          // transfers of the same link running there
        std::uint64_t hostUse = 0; // when a transfer to the same host last went there; 0 never, larger is later
        int running = 0;           // transfers running there
    };
    // The loop a new transfer goes to: fewest of the same link, then the last to serve the host, then the least busy,
    // then the first.
    static std::size_t choose(const std::vector<Load>& loads);

    // A transfer's place on its loop, held while the transfer lives; it keeps the loop, and so its thread, running.
    class Lease {
    public:
        Lease(std::shared_ptr<CurlLoopPool> pool, std::size_t index, std::string link);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        CurlLoop& loop() const;

    private:
        std::shared_ptr<CurlLoopPool> pool_;
        std::size_t index_;
        std::string link_;
    };

    // Starts `size` loops (at least one).
    explicit CurlLoopPool(std::size_t size);
    ~CurlLoopPool();
    CurlLoopPool(const CurlLoopPool&) = delete;
    CurlLoopPool& operator=(const CurlLoopPool&) = delete;

    // Half the machine's cores, from one to four: each loop is a thread that a fast download keeps busy.
    static std::size_t defaultSize();

    // Any thread: a place for a transfer of the link.
    std::unique_ptr<Lease> lease(const System::Url& url);

private:
    void release(std::size_t index, const std::string& link);

    struct Place {
        std::unique_ptr<CurlLoop> loop;
        int running = 0;
        std::map<std::string, int> links;           // running transfers by link
        std::map<std::string, std::uint64_t> hosts; // the last use by each host it served
    };

    std::shared_ptr<CurlShare> share_; // every loop's; the loops go first
    std::mutex mutex_;
    std::vector<Place> loops_;
    std::uint64_t uses_ = 0;
};

} // namespace RillvaneLinux
