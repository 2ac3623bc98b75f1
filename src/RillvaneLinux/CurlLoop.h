#pragma once

#include "RillvaneLinux/CurlHandles.h"
#include "RillvaneLinux/CurlShare.h"
#include "System/MainQueue.h"

#include <chrono>
#include <curl/curl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace RillvaneLinux {

// A thread that transfers of a transport run on, one of its CurlLoopPool: one libcurl multi handle, so that idle
// connections and the loaded certificate store are kept for every later request, and a fixed number of threads runs
// any number of transfers; resolved names and TLS sessions are in the share its requests use, the pool's one for all
// its loops. Easy handles are added, removed and unpaused only on this thread; other threads post work to it, which
// wakes it. Multiplexing is off: a request never becomes a stream on another's HTTP/2 connection, so that the pieces of
// a download are connections of their own (a server's per-connection limit holds each alone). Nothing slow may run on
// it: every transfer on it waits for whatever one of them does.
class CurlLoop final {
public:
    using Clock = std::chrono::steady_clock;

    // What runs requests on the loop; every call comes on the loop's thread.
    class Client {
    public:
        virtual ~Client() = default;
        // A request of this client's ended as libcurl says; its handle is already out of the multi.
        virtual void ended(CURL* easy, CURLcode result) = 0;
        // A time the client asked for came.
        virtual void service() = 0;
        // The loop stops: the handle is out of the multi, and the client lets go of it now.
        virtual void stopped() = 0;
    };

    // `share` is what its requests share with those of the other loops; every loop may be given the same one.
    explicit CurlLoop(std::shared_ptr<CurlShare> share = std::make_shared<CurlShare>());
    // Stops the loop and joins its thread, which lets go of every request still running.
    ~CurlLoop();
    CurlLoop(const CurlLoop&) = delete;
    CurlLoop& operator=(const CurlLoop&) = delete;

    // Any thread: runs `work` on the loop's thread soon, in the order posted; dropped unrun when the loop stops first.
    void post(std::function<void()> work);

    // The loop's thread only.
    bool add(CURL* easy, std::shared_ptr<Client> client);
    void remove(CURL* easy);
    // Calls the client's service() once `when` has come, unless the client is gone by then.
    void serviceAt(Clock::time_point when, std::weak_ptr<Client> client);
    // For the loop's easy handles: resolved names and TLS sessions, shared with the other loops given the same.
    CURLSH* share() const { return share_->get(); }
    // Hands `work` to `queue` once this turn of the loop is over, in one post with the rest of the turn's for that
    // queue, in the order handed: a small file's answer, progress and end, and the other transfers' events of the
    // same turn, wake the main thread once. Handed over when the loop stops, too.
    void deliver(System::MainQueue& queue, std::function<void()> work);

private:
    void run();
    void readEnded();
    void serviceDue();
    int pollTimeout() const;
    void handOver();
    void stop();

    // Before the multi handle, so that it outlives the easy handles let go when the loop stops.
    std::shared_ptr<CurlShare> share_;
    Curl::Multi multi_;

    std::mutex mutex_;
    std::vector<std::function<void()>> posted_;
    bool stopping_ = false;

    // The loop's thread only.
    std::unordered_map<CURL*, std::shared_ptr<Client>> handles_;
    std::multimap<Clock::time_point, std::weak_ptr<Client>> timers_;
    // What this turn delivers, all to one queue.
    System::MainQueue* deliveriesTo_ = nullptr;
    std::vector<std::function<void()>> deliveries_;

    std::thread thread_;
};

} // namespace RillvaneLinux
