#pragma once

#include "RillvaneLinux/CurlHandles.h"

#include <array>
#include <curl/curl.h>
#include <mutex>

namespace RillvaneLinux {

// What every request of a transport shares, whichever of its loops runs it: the resolved names, so that a host is
// looked up once for every connection to it while libcurl keeps the answer (60 s), not once per connection and
// loop, and the TLS sessions, so that a new connection to a host resumes the session another loop's connection
// made. The loops' threads use it at the same time: each kind of data it holds has a lock of its own, which libcurl
// takes around every use of it.
class CurlShare final {
public:
    // Throws std::runtime_error when libcurl can't make it.
    CurlShare();
    CurlShare(const CurlShare&) = delete;
    CurlShare& operator=(const CurlShare&) = delete;

    // For CURLOPT_SHARE; every easy handle given it must be cleaned up before the share goes.
    CURLSH* get() const { return share_.get(); }

private:
    static void lock(CURL* easy, curl_lock_data data, curl_lock_access access, void* user);
    static void unlock(CURL* easy, curl_lock_data data, void* user);

    // Before the share, so that they outlive its cleanup, which takes them too.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    Curl::Share share_;
};

} // namespace RillvaneLinux
