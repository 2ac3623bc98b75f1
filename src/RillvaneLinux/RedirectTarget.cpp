/*
 * Resolves a Location with libcurl's URL API and drops the user information when the result leaves
 * the base's origin. `redirectTarget` loads the base into two handles: one stays as it is for
 * comparison, the other takes the Location on top. `part` copies components out as strings, and
 * `origin` joins three of them into the text compared.
 */
#include "RillvaneLinux/RedirectTarget.h"

#include <curl/curl.h>
#include <memory>

namespace RillvaneLinux {
namespace {

struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextCleanup {
    void operator()(char* text) const { curl_free(text); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    // The temporary owner lasts until the string is built, so libcurl's text is copied and then
    // freed.
    return std::string(std::unique_ptr<char, TextCleanup>(text).get());
}

// Scheme, host and port (the scheme's default when none is written), as libcurl normalises them.
std::optional<std::string> origin(CURLU* url) {
    auto scheme = part(url, CURLUPART_SCHEME);
    auto host = part(url, CURLUPART_HOST);
    auto port = part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host) {
        return std::nullopt;
    }
    return *scheme + "://" + *host + ":" + port.value_or("");
}

} // namespace

std::optional<std::string> redirectTarget(const std::string& base, const std::string& location) {
    UrlHandle from(curl_url());
    UrlHandle url(curl_url());
    // A handle that already holds a URL resolves a relative one against it, so the base must go in
    // before the Location.
    if (!from || !url || curl_url_set(from.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
        return std::nullopt;
    }
    const auto before = origin(from.get());
    // A target whose origin can't be read counts as a different origin.
    if (!before || origin(url.get()) != before) {
        if (curl_url_set(url.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
            curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK ||
            curl_url_set(url.get(), CURLUPART_OPTIONS, nullptr, 0) != CURLUE_OK) {
            return std::nullopt;
        }
    }
    return part(url.get(), CURLUPART_URL);
}

} // namespace RillvaneLinux
