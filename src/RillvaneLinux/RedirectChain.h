#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace RillvaneLinux {

// The links one transfer's requests go to: its own link, then where each redirect sends it, never to a link the
// chain has been to (a redirect back would go round for ever) nor past `CurlTransfer::maxRedirects` redirects.
// No I/O.
class RedirectChain {
public:
    explicit RedirectChain(std::string first);

    // The link the next request goes to.
    const std::string& url() const { return url_; }
    // Why that link is not asked at all: it reads as no link, or not as an http or https one; absent for a web link.
    std::optional<std::string_view> refusal() const;
    // Moves on to where a redirect's Location sends the request; the failure's sentence, with the chain where it
    // was, when that makes no link or leads round in circles.
    std::optional<std::string_view> follow(const std::string& location);

private:
    std::string url_;
    std::unordered_set<std::string> visited_;
    int redirects_ = 0;
};

} // namespace RillvaneLinux
