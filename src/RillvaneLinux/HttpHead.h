#pragma once

#include "RillvaneEngine/Transfer.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The heads of one HTTP exchange as text: the request's header lines and the answer's head read line by line.
// Pure: no I/O, no libcurl.
namespace RillvaneLinux {

// The header lines a transfer sends, in order: User-Agent, "Accept-Encoding: identity", then Range, If-Range and
// Referer when the request has them. Carriage returns, line feeds and NULs are dropped from values that come from
// outside, so no value can split the request into more lines.
std::vector<std::string> requestHeaderLines(const RillvaneEngine::TransferRequest& request, std::string_view userAgent);

// The status code of a status line ("HTTP/1.1 206 Partial Content", "HTTP/2 200"); absent when it has none.
std::optional<int> statusOf(std::string_view line);

// Whether a transfer follows an answer with this status to its Location: 301, 302, 303, 307 and 308. Other 3xx
// answers are passed up as they are.
bool followsRedirect(int status);

// One answer's head, read from the lines libcurl hands over (one call per line, its line end included or not). A
// status line starts a new head, so each answer of a redirect chain and each interim answer has its own fields;
// "Name: value" lines add a field with both parts trimmed; a line that starts with a space or a tab continues the
// value of the field before it; lines without a colon are passed over; the empty line ends the head.
class ResponseHead {
public:
    // Reads one line; true when it is the empty line that ends a head.
    bool read(std::string_view line);

    // The status line's code; absent before a status line, or when it carries none.
    const std::optional<int>& status() const { return status_; }
    const RillvaneEngine::TransferResponse::Fields& fields() const { return fields_; }

    // Where an answer with `status` and these fields sends the request next: the first non-empty Location field
    // (its name in any case) of a redirect that is followed; absent otherwise.
    std::optional<std::string> redirect(int status) const;

private:
    std::optional<int> status_;
    RillvaneEngine::TransferResponse::Fields fields_;
};

} // namespace RillvaneLinux
