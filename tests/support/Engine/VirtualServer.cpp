/*
 * Answers transfer requests from a map of resources without touching a network. A request is
 * looked up by link, turned into head fields, and then answered as 404, 416, 206 or 200. The reply
 * carries no body bytes: it names a seed, an offset and a length, and bodyBytes turns those three
 * into the same bytes each time.
 */
#include "support/Engine/VirtualServer.h"

#include <algorithm>

namespace TestSupport {
namespace {

using RillvaneEngine::TransferRequest;
using RillvaneEngine::TransferResponse;

// Scrambles a number into 64 mixed bits by multiplications that wrap modulo 2^64. It keeps no
// state, so equal input gives equal output, which lets bodyByte start at any offset.
std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

bool ifRangeMatches(const Resource& resource, const std::string& validator) {
    // A weak entity tag never matches (strong comparison); a date matches the Last-Modified text exactly.
    if (resource.etag && !resource.etag->starts_with("W/") && validator == *resource.etag) {
        return true;
    }
    return resource.lastModified && validator == *resource.lastModified;
}

TransferResponse::Fields headFields(const Resource& resource) {
    TransferResponse::Fields fields;
    if (resource.ranges) {
        fields.emplace_back("Accept-Ranges", "bytes");
    }
    if (resource.etag) {
        fields.emplace_back("ETag", *resource.etag);
    }
    if (resource.lastModified) {
        fields.emplace_back("Last-Modified", *resource.lastModified);
    }
    if (resource.contentType) {
        fields.emplace_back("Content-Type", *resource.contentType);
    }
    if (resource.disposition) {
        fields.emplace_back("Content-Disposition", *resource.disposition);
    }
    if (resource.encoding) {
        fields.emplace_back("Content-Encoding", *resource.encoding);
    }
    // Appended, not merged: a name already set above appears twice when the extra headers repeat
    // it.
    fields.insert(fields.end(), resource.extraHeaders.begin(), resource.extraHeaders.end());
    return fields;
}

} // namespace

// One mixed word supplies eight neighbouring bytes, lowest first. Index 10 uses word 1 (10 / 8)
// and byte 2 (10 % 8), so the word is shifted right by 16 bits. The index is expected to be zero
// or more.
std::byte bodyByte(std::uint64_t seed, std::int64_t index) {
    auto at = static_cast<std::uint64_t>(index);
    std::uint64_t word = splitmix(seed * 0x100000001b3ULL + at / 8);
    return static_cast<std::byte>((word >> (8 * (at % 8))) & 0xff);
}

// A zero or negative count gives an empty vector; the clamp keeps a negative one from becoming a
// huge reserve.
std::vector<std::byte> bodyBytes(std::uint64_t seed, std::int64_t from, std::int64_t count) {
    std::vector<std::byte> bytes;
    bytes.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    for (std::int64_t i = 0; i < count; ++i) {
        bytes.push_back(bodyByte(seed, from + i));
    }
    return bytes;
}

void VirtualServer::serve(const System::Url& url, Resource resource) {
    // Serving a link again replaces its resource in place, so a pointer handed out by resource()
    // for that link stays valid and sees the new values.
    resources_.insert_or_assign(url, resource);
}

Resource* VirtualServer::resource(const System::Url& url) {
    auto found = resources_.find(url);
    return found == resources_.end() ? nullptr : &found->second;
}

const Resource* VirtualServer::resource(const System::Url& url) const {
    auto found = resources_.find(url);
    return found == resources_.end() ? nullptr : &found->second;
}

Reply VirtualServer::answer(const TransferRequest& request, bool ignoreRange) const {
    const Resource* found = resource(request.url);
    if (!found) {
        return Reply{TransferResponse(404, request.url, {{"Content-Type", "text/html"}, {"Content-Length", "0"}})};
    }
    const Resource& served = *found;
    System::Url from = served.finalUrl.value_or(request.url);
    TransferResponse::Fields fields = headFields(served);

    // A range that is switched off, reversed (to before from) or guarded by an If-Range that does
    // not match is ignored, and the whole file follows with 200.
    bool ranged = request.from && served.ranges && !ignoreRange &&
                  (!request.ifRange || ifRangeMatches(served, *request.ifRange)) &&
                  (!request.to || *request.to >= *request.from);
    if (ranged) {
        std::int64_t first = *request.from;
        // With size 0 every start lands here, since even first = 0 is not below the size.
        if (first < 0 || first >= served.size) {
            fields.emplace_back("Content-Range", "bytes */" + std::to_string(served.size));
            fields.emplace_back("Content-Length", "0");
            return Reply{TransferResponse(416, from, fields), served.seed, 0, 0};
        }
        // An open or overlong end is cut to the last byte: size 100 with from 90 and to 200 gives
        // last 99, "bytes 90-99/100" and a length of 10.
        std::int64_t last = std::min(request.to.value_or(served.size - 1), served.size - 1);
        fields.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                 std::to_string(served.size));
        fields.emplace_back("Content-Length", std::to_string(last - first + 1));
        return Reply{TransferResponse(206, from, fields), served.seed, first, last - first + 1};
    }
    // Only the 200 answer can leave out its length; the 206 and 416 answers above state theirs
    // regardless of this flag.
    if (served.sendLength) {
        fields.emplace_back("Content-Length", std::to_string(served.size));
    }
    return Reply{TransferResponse(200, from, fields), served.seed, 0, served.size};
}

} // namespace TestSupport
