/*
 * Makes a libcurl share whose name and TLS session caches are used from several threads. libcurl
 * calls lock() and unlock() with the share as user data, and each picks the mutex for that kind of
 * data.
 */
#include "RillvaneLinux/CurlShare.h"

#include <cstddef>
#include <stdexcept>

namespace RillvaneLinux {

CurlShare::CurlShare() : share_(curl_share_init()) {
    CURLSH* share = share_.get();
    // The lock functions and their user data are set before any cache is shared. The first failure
    // ends the chain and throws.
    if (!share || curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CurlShare::lock) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_USERDATA, this) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        throw std::runtime_error("libcurl could not make its shared caches.");
    }
}

void CurlShare::lock(CURL* /*easy*/, curl_lock_data data, curl_lock_access /*access*/, void* user) {
    auto& locks = static_cast<CurlShare*>(user)->locks_;
    // A kind beyond the array is skipped here and in unlock() alike, so the calls stay paired.
    if (const auto index = static_cast<std::size_t>(data); index < locks.size()) {
        locks[index].lock();
    }
}

void CurlShare::unlock(CURL* /*easy*/, curl_lock_data data, void* user) {
    auto& locks = static_cast<CurlShare*>(user)->locks_;
    if (const auto index = static_cast<std::size_t>(data); index < locks.size()) {
        locks[index].unlock();
    }
}

} // namespace RillvaneLinux
