#include "RillvaneLinux/CurlLoopPool.h"

#include "RillvaneLinux/CurlLoop.h"
#include "RillvaneLinux/CurlShare.h"

#include <algorithm>
#include <thread>
#include <tuple>
#include <utility>

namespace RillvaneLinux {

namespace {

// Where connections to a URL can be kept: scheme, host and port, the scheme's own port when none is written, so
// that "https://host/" and "https://host:443/" are one host.
std::string hostOf(const System::Url& url) {
    const long port = url.port().value_or(url.scheme() == "https" ? 443 : url.scheme() == "http" ? 80 : 0);
    return url.scheme() + "://" + url.host().value_or("") + ":" + std::to_string(port);
}

// The loop keeps its hosts' last uses only for so many hosts: idle connections do not outlive libcurl's own cache.
constexpr std::size_t hostsKept = 64;

} // namespace

std::size_t CurlLoopPool::choose(const std::vector<Load>& loads) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < loads.size(); ++i) {
        const Load& a = loads[i];
        const Load& b = loads[best];
        // Fewer of the same link, a later use by the host, fewer running: the earlier loop wins a tie.
        if (std::make_tuple(a.sameLink, b.hostUse, a.running) < std::make_tuple(b.sameLink, a.hostUse, b.running)) {
            best = i;
        }
    }
    return best;
}

CurlLoopPool::Lease::Lease(std::shared_ptr<CurlLoopPool> pool, std::size_t index, std::string link)
    : pool_(std::move(pool)), index_(index), link_(std::move(link)) {}

CurlLoopPool::Lease::~Lease() {
    pool_->release(index_, link_);
}

CurlLoop& CurlLoopPool::Lease::loop() const {
    return *pool_->loops_[index_].loop;
}

CurlLoopPool::CurlLoopPool(std::size_t size) : share_(std::make_shared<CurlShare>()) {
    loops_.resize(std::max<std::size_t>(size, 1));
    for (Place& place : loops_) {
        place.loop = std::make_unique<CurlLoop>(share_);
    }
}

CurlLoopPool::~CurlLoopPool() = default;

std::size_t CurlLoopPool::defaultSize() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
}

std::unique_ptr<CurlLoopPool::Lease> CurlLoopPool::lease(const System::Url& url) {
    std::string link = url.withoutUserInfoAndFragment().absoluteString();
    const std::string host = hostOf(url);
    std::size_t index = 0;
    {
        std::lock_guard guard(mutex_);
        std::vector<Load> loads;
        loads.reserve(loops_.size());
        for (const Place& place : loops_) {
            const auto same = place.links.find(link);
            const auto used = place.hosts.find(host);
            loads.push_back(Load{.sameLink = same != place.links.end() ? same->second : 0,
                                 .hostUse = used != place.hosts.end() ? used->second : 0,
                                 .running = place.running});
        }
        index = choose(loads);
        Place& place = loops_[index];
        ++place.running;
        ++place.links[link];
        place.hosts[host] = ++uses_;
        if (place.hosts.size() > hostsKept) {
            std::erase_if(place.hosts, [&](const auto& entry) { return entry.second + hostsKept <= uses_; });
        }
    }
    return std::make_unique<Lease>(shared_from_this(), index, std::move(link));
}

void CurlLoopPool::release(std::size_t index, const std::string& link) {
    std::lock_guard guard(mutex_);
    Place& place = loops_[index];
    --place.running;
    if (const auto found = place.links.find(link); found != place.links.end() && --found->second == 0) {
        place.links.erase(found);
    }
}

} // namespace RillvaneLinux
