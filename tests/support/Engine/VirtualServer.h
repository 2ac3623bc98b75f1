#pragma once

#include "RillvaneEngine/Transfer.h"
#include "System/Url.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// The byte at `index` of the deterministic body made from `seed`; any byte can be computed on its own.
std::byte bodyByte(std::uint64_t seed, std::int64_t index);
std::vector<std::byte> bodyBytes(std::uint64_t seed, std::int64_t from, std::int64_t count);

// A file the virtual server serves.
struct Resource {
    std::int64_t size = 0;
    std::uint64_t seed = 1;
    std::optional<std::string> etag = std::nullopt;
    std::optional<std::string> lastModified = std::nullopt;
    bool ranges = true;     // honours Range (and says "accept-ranges: bytes")
    bool sendLength = true; // sends Content-Length
    std::optional<std::string> contentType = "application/octet-stream";
    std::optional<std::string> disposition = std::nullopt;
    std::optional<std::string> encoding = std::nullopt;
    std::optional<System::Url> finalUrl = std::nullopt; // the address the answer comes from after redirects
    RillvaneEngine::TransferResponse::Fields extraHeaders = {};

    std::vector<std::byte> bytes() const { return bodyBytes(seed, 0, size); }
};

// What the server sends for one request: the head, and the body as a slice of a seeded resource.
struct Reply {
    RillvaneEngine::TransferResponse response;
    std::uint64_t seed = 1;
    std::int64_t bodyFrom = 0; // the resource offset of the body's first byte
    std::int64_t bodyLength = 0;
};

// An HTTP server in memory: 404 for links it does not serve; for a Range request to a resource that honours ranges,
// 206 with Content-Range, 416 ("bytes */size") from past the end, and the whole file with 200 when an If-Range
// validator does not match the resource's strong ETag or its Last-Modified; otherwise 200 with the whole file.
class VirtualServer {
public:
    void serve(const System::Url& url, Resource resource);
    // The resource served at the link, for a test to change between requests; null when none is.
    Resource* resource(const System::Url& url);
    const Resource* resource(const System::Url& url) const;

    // `ignoreRange`: answer as a server that ignores Range.
    Reply answer(const RillvaneEngine::TransferRequest& request, bool ignoreRange = false) const;

private:
    std::map<System::Url, Resource> resources_;
};

} // namespace TestSupport
