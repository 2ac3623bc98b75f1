/*
 * Turns the head of an answer into the limits its body must keep, or into a fault. One pass over
 * the fields collects the lengths, the transfer codings and the first content range; the codings
 * are judged only afterwards, since a chunked body discards the length. The limit comes last, from
 * whatever length survived and, for a 206, the span. CurlExchange then measures each chunk of the
 * body against it.
 */
#include "RillvaneLinux/BodyBounds.h"

#include "RillvaneCore/Headers.h"
#include "RillvaneLinux/CurlFailure.h"
#include "System/Ascii.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace RillvaneLinux {
namespace {

// The result is a view into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A count of bytes as RFC 9112 writes it: decimal digits only (a sign is taken, as libcurl takes it), at most
// 2^63 - 1; absent for anything else.
std::optional<std::int64_t> byteCount(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    // Blank text and a lone "+" both end here, so neither is read as zero.
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t count = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        // Tested before multiplying, as signed overflow is undefined: after 922337203685477580 a 7
        // still fits (2^63 - 1), an 8 is refused.
        if (count > (INT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        count = count * 10 + digit;
    }
    return count;
}

// `wanted` must already be lower case, since only `name` is lowered.
bool named(const std::string& name, std::string_view wanted) {
    return System::Ascii::lower(name) == wanted;
}

BodyBounds::Fault unreadableLength(std::string detail) {
    return BodyBounds::Fault{.sentence = std::string(CurlFailure::unreadableLength), .detail = std::move(detail)};
}

} // namespace

std::variant<BodyBounds, BodyBounds::Fault> BodyBounds::read(int status, const Fields& fields) {
    BodyBounds bounds;
    std::optional<std::int64_t> length;
    std::optional<std::string> range;
    std::string codings; // every Transfer-Encoding field, as one list
    for (const auto& [name, value] : fields) {
        if (named(name, "content-length")) {
            auto count = byteCount(value);
            // A bad length is a fault even when the body turns out to be chunked.
            if (!count) {
                return unreadableLength("a length that isn't a count of bytes (" + value + ")");
            }
            // Lengths are compared as numbers, so "5" and "005" agree.
            if (length && *length != *count) {
                return unreadableLength("two lengths (" + std::to_string(*length) + " and " + std::to_string(*count) +
                                        ")");
            }
            length = count;
        } else if (named(name, "transfer-encoding")) {
            // Joined by commas, "gzip" and "chunked" in separate fields are judged like "gzip,
            // chunked" in one.
            codings += codings.empty() ? "" : ",";
            codings += value;
        } else if (named(name, "content-range") && !range) {
            range = value; // the engine, too, reads the first
        }
    }
    // Only chunked framing, applied once, is undone here ("identity", an old name for no coding, is passed over);
    // with any other coding the bytes are not the file's.
    std::vector<std::string> applied;
    for (std::string_view rest = codings; !rest.empty();) {
        const auto comma = rest.find(',');
        std::string coding = System::Ascii::lower(trimmed(rest.substr(0, comma)));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (!coding.empty() && coding != "identity") {
            applied.push_back(std::move(coding));
        }
    }
    if (!applied.empty()) {
        // The whole list must match, so "chunked, chunked" is refused too.
        if (applied != std::vector<std::string>{"chunked"}) {
            return Fault{.sentence = std::string(CurlFailure::unknownCoding),
                         .detail = "a transfer coding other than chunked (" + codings + ")"};
        }
        bounds.chunked_ = true;
        length.reset();
    }
    for (const auto& field : fields) {
        if (!(bounds.chunked_ && named(field.first, "content-length"))) {
            bounds.fields_.push_back(field);
        }
    }
    bounds.limit_ = length;
    if (status == 206 && range) {
        if (auto span = RillvaneCore::ContentRange::parse(*range); span && span->first >= 0) {
            // Both ends are inclusive: 100-199 is 100 bytes, and a Content-Length of 80 beside it
            // lowers the limit to 80.
            const std::int64_t spanLength = span->last - span->first + 1;
            bounds.limit_ = bounds.limit_ ? std::min(*bounds.limit_, spanLength) : spanLength;
        }
    }
    return bounds;
}

std::size_t BodyBounds::fitting(std::optional<std::int64_t> end, std::int64_t at, std::size_t size) {
    if (!end) {
        return size;
    }
    // The end may lie before `at`, as setEnd() can move it; without the clamp, the negative
    // remainder would become a huge size. With an end of 1000 and 300 bytes, 100 fit at 900 and
    // none at 1200.
    const std::int64_t left = std::max<std::int64_t>(*end - at, 0);
    return static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), left));
}

} // namespace RillvaneLinux
