#include "RillvaneEngine/Transfer.h"

#include "System/Numbers.h"
#include "System/Unicode.h"

namespace RillvaneEngine {
namespace {

// Header names are ASCII tokens; lower-casing only ASCII keeps any other byte of a hostile name as it stands.
std::string lowerName(std::string_view name) {
    std::string lowered(name);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

} // namespace

std::optional<std::string> TransferRequest::range() const {
    if (!from) {
        return std::nullopt;
    }
    std::string value = "bytes=" + std::to_string(*from) + "-";
    if (to) {
        value += std::to_string(*to);
    }
    return value;
}

std::optional<std::string> TransferRequest::refererHeader() const {
    if (!referrer) {
        return std::nullopt;
    }
    return referrer->withoutUserInfoAndFragment().absoluteString();
}

TransferResponse::TransferResponse(int status, System::Url url, const Fields& headers)
    : status(status), url(std::move(url)) {
    for (const auto& [name, value] : headers) {
        headers_.try_emplace(lowerName(name), value);
    }
}

std::optional<std::string> TransferResponse::operator[](std::string_view name) const {
    auto found = headers_.find(lowerName(name));
    if (found == headers_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void TransferResponse::setHeader(std::string_view name, std::string value) {
    headers_.insert_or_assign(lowerName(name), std::move(value));
}

void TransferResponse::removeHeader(std::string_view name) {
    headers_.erase(lowerName(name));
}

RillvaneCore::Validators TransferResponse::validators() const {
    return RillvaneCore::Validators{(*this)["etag"], (*this)["last-modified"]};
}

bool TransferResponse::isEncoded() const {
    auto encoding = (*this)["content-encoding"];
    if (!encoding) {
        return false;
    }
    std::string coding = System::Unicode::lower(System::Unicode::trimSpaces(*encoding));
    return !coding.empty() && coding != "identity";
}

std::optional<RillvaneCore::ContentRange> TransferResponse::contentRange() const {
    auto value = (*this)["content-range"];
    if (!value) {
        return std::nullopt;
    }
    return RillvaneCore::ContentRange::parse(*value);
}

std::optional<std::int64_t> TransferResponse::contentLength() const {
    auto value = (*this)["content-length"];
    if (!value) {
        return std::nullopt;
    }
    return System::Numbers::parseInt64(System::Unicode::trimSpaces(*value));
}

} // namespace RillvaneEngine
