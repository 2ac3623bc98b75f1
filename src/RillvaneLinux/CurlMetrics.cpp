/*
 * Reads from a libcurl handle which connection its request had, and names the HTTP version.
 */
#include "RillvaneLinux/CurlMetrics.h"

namespace RillvaneLinux {

std::optional<CurlMetrics> CurlMetrics::of(CURL* easy) {
    long connects = 0;
    CurlMetrics metrics;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &metrics.httpVersion);
    curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &metrics.localPort);
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    // libcurl counts the new connections made, so 0 means a kept one served. It is also 0 when
    // there was no connection at all, which the check below turns into nullopt.
    metrics.reused = connects == 0;
    if (metrics.localPort > 0 || metrics.httpVersion != 0) {
        return metrics;
    }
    return std::nullopt;
}

std::string CurlMetrics::protocol() const {
    switch (httpVersion) {
    case CURL_HTTP_VERSION_1_0:
        return "http/1.0";
    case CURL_HTTP_VERSION_1_1:
        return "http/1.1";
    case CURL_HTTP_VERSION_2_0:
        return "h2";
    case CURL_HTTP_VERSION_3:
        return "h3";
    default:
        return "?";
    }
}

} // namespace RillvaneLinux
