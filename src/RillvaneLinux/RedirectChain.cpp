/*
 * Walks a transfer from link to link: `follow` resolves each Location against the current link,
 * and both checks give a CurlFailure sentence, or nothing when the request may go ahead.
 */
#include "RillvaneLinux/RedirectChain.h"

#include "RillvaneLinux/CurlFailure.h"
#include "RillvaneLinux/CurlTransfer.h"
#include "RillvaneLinux/RedirectTarget.h"
#include "System/Url.h"

#include <utility>

namespace RillvaneLinux {

RedirectChain::RedirectChain(std::string first) : url_(std::move(first)) {
    // The first link counts as visited, so a redirect straight back to it is refused.
    visited_.insert(url_);
}

std::optional<std::string_view> RedirectChain::refusal() const {
    auto parsed = System::Url::parse(url_);
    if (!parsed) {
        return CurlFailure::noLink;
    }
    if (parsed->scheme() != "http" && parsed->scheme() != "https") {
        return CurlFailure::otherScheme;
    }
    return std::nullopt;
}

std::optional<std::string_view> RedirectChain::follow(const std::string& location) {
    auto next = redirectTarget(url_, location);
    if (!next) {
        return CurlFailure::noLink;
    }
    // Tested before the count goes up, so exactly `maxRedirects` moves can succeed.
    if (redirects_ == CurlTransfer::maxRedirects || visited_.contains(*next)) {
        return CurlFailure::inCircles;
    }
    ++redirects_;
    url_ = std::move(*next);
    visited_.insert(url_);
    return std::nullopt;
}

} // namespace RillvaneLinux
