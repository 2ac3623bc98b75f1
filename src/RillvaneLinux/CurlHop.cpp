#include "RillvaneLinux/CurlHop.h"

#include "RillvaneLinux/CurlExchange.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <span>
#include <string_view>

namespace RillvaneLinux {

std::unique_ptr<CurlHop> CurlHop::make(CurlExchange& owner, std::string link, const std::vector<std::string>& lines,
                                       const CurlSettings& settings, CURLSH* share) {
    auto hop = std::make_unique<CurlHop>(owner, std::move(link));
    for (const std::string& line : lines) {
        curl_slist* longer = curl_slist_append(hop->headers.get(), line.c_str());
        if (!longer) {
            return nullptr;
        }
        (void)hop->headers.release();
        hop->headers.reset(longer);
    }
    hop->easy.reset(curl_easy_init());
    if (!hop->easy || !hop->configure(settings, share)) {
        return nullptr;
    }
    return hop;
}

bool CurlHop::configure(const CurlSettings& settings, CURLSH* share) {
    CURL* handle = easy.get();
    const long idle = static_cast<long>(std::max<std::int64_t>(1, settings.idleTimeout.count()));
    bool ok = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_SHARE, share) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              // A cancelled request leaves a name lookup still under way to its resolver thread, which ends on its
              // own, instead of waiting for it (for as long as the name server takes).
              curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, idle) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 65536L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText.data()) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CurlHop::onHeader) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HEADERDATA, this) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CurlHop::onBody) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_WRITEDATA, this) == CURLE_OK;
    if (ok && settings.certificateFile) {
        ok = curl_easy_setopt(handle, CURLOPT_CAINFO, settings.certificateFile->c_str()) == CURLE_OK;
    }
    if (ok && settings.certificateFolder) {
        ok = curl_easy_setopt(handle, CURLOPT_CAPATH, settings.certificateFolder->c_str()) == CURLE_OK;
    }
    return ok;
}

std::size_t CurlHop::onHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    CurlHop& hop = *static_cast<CurlHop*>(user);
    const std::size_t length = size * count;
    try {
        return hop.exchange.header(hop, std::string_view(data, length)) ? length : 0;
    } catch (...) {
        hop.exchange.failFrom(std::current_exception());
        return 0;
    }
}

std::size_t CurlHop::onBody(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    CurlHop& hop = *static_cast<CurlHop*>(user);
    const std::size_t length = size * count;
    try {
        return hop.exchange.body(std::span(reinterpret_cast<const std::byte*>(data), length));
    } catch (...) {
        hop.exchange.failFrom(std::current_exception());
        return 0;
    }
}

} // namespace RillvaneLinux
