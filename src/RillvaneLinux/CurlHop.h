#pragma once

#include "RillvaneLinux/CurlHandles.h"
#include "RillvaneLinux/CurlSettings.h"
#include "RillvaneLinux/HttpHead.h"

#include <array>
#include <curl/curl.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace RillvaneLinux {

class CurlExchange;

// One request of a transfer's redirect chain on an easy handle of its own: libcurl's options and callbacks, which
// hand each header line and body chunk to the transfer. Redirects are followed by the transfer, one hop each, so
// that every answer's head is its own.
struct CurlHop {
    CurlHop(CurlExchange& owner, std::string link) : exchange(owner), url(std::move(link)) {}
    CurlHop(const CurlHop&) = delete;
    CurlHop& operator=(const CurlHop&) = delete;

    // A hop for `link` with the request's header lines, sharing `share`'s caches; null when libcurl can't make one.
    static std::unique_ptr<CurlHop> make(CurlExchange& owner, std::string link, const std::vector<std::string>& lines,
                                         const CurlSettings& settings, CURLSH* share);

    CurlExchange& exchange;
    const std::string url;
    std::array<char, CURL_ERROR_SIZE> errorText{}; // libcurl's message about a failure; outlives `easy`
    Curl::HeaderList headers;
    ResponseHead head;
    std::optional<std::string> location; // set when this answer is a redirect to follow
    Curl::Easy easy;                     // last, so it goes before what it points at

private:
    bool configure(const CurlSettings& settings, CURLSH* share);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept;
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) noexcept;
};

} // namespace RillvaneLinux
