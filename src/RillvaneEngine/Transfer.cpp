/*
 * Turns a request's offsets and referrer into header values, and reads a response's headers back
 * as typed ones. Header names are lowercased when stored and again on lookup, so the readers here
 * can ask by lowercase literals whatever case the server sent. A header that is absent gives an
 * absent value, or false from the encoding check.
 */
#include "RillvaneEngine/Transfer.h"

#include "System/Ascii.h"
#include "System/Numbers.h"
#include "System/Unicode.h"

namespace RillvaneEngine {
std::optional<std::string> TransferRequest::range() const {
    if (!from) {
        return std::nullopt;
    }
    // Both ends of an HTTP range are inclusive: 100 and 199 give "bytes=100-199", which is 100
    // bytes. Without `to`, "bytes=100-" asks for everything from there on.
    std::string value = "bytes=" + std::to_string(*from) + "-";
    if (to) {
        value += std::to_string(*to);
    }
    return value;
}

std::optional<std::string> TransferRequest::refererHeader() const {
    // A page's own link is all a server may learn of where the download came from: never a file's or another
    // scheme's.
    if (!referrer || (referrer->scheme() != "http" && referrer->scheme() != "https")) {
        return std::nullopt;
    }
    // User info can hold a name and password, which must not reach another server.
    return referrer->withoutUserInfoAndFragment().absoluteString();
}

TransferResponse::TransferResponse(int status, const System::Url& url, const Fields& headers)
    : status(status), url(url) {
    for (const auto& [name, value] : headers) {
        // Of names that differ only in case, the first one met stays; `setHeader` replaces
        // instead.
        headers_.try_emplace(System::Ascii::lower(name), value);
    }
}

std::optional<std::string> TransferResponse::operator[](std::string_view name) const {
    auto found = headers_.find(System::Ascii::lower(name));
    if (found == headers_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void TransferResponse::setHeader(std::string_view name, std::string value) {
    headers_.insert_or_assign(System::Ascii::lower(name), std::move(value));
}

void TransferResponse::removeHeader(std::string_view name) {
    headers_.erase(System::Ascii::lower(name));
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
    // A blank value or "identity" leaves the body as it is; "gzip" counts as encoded.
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

std::optional<std::int64_t> TransferResponse::fileLength() const {
    // Under a content coding, Content-Length counts the encoded bytes, so it says nothing of the
    // file's size.
    if (isEncoded()) {
        return std::nullopt;
    }
    auto length = contentLength();
    if (length && *length < 0) {
        return std::nullopt;
    }
    return length;
}

std::string_view TransferError::name(Kind kind) {
    switch (kind) {
    case Kind::network:
        return "network";
    case Kind::server:
        return "server";
    case Kind::certificate:
        return "certificate";
    case Kind::link:
        return "link";
    case Kind::fileSystem:
        return "file system";
    case Kind::noSpace:
        return "no space";
    case Kind::other:
        return "other";
    }
    return "other";
}

} // namespace RillvaneEngine
