/*
 * Builds a request's header lines and gathers an answer's head line by line. The helpers split by
 * direction: one strips outgoing values, the others trim and compare incoming text. `read` depends
 * on the order of its lines, since a status line clears the fields gathered so far and a
 * continuation extends the last one. `redirect` searches those fields but takes the status from
 * its caller, not from `status_`.
 */
#include "RillvaneLinux/HttpHead.h"

#include <algorithm>

namespace RillvaneLinux {
namespace {

std::string singleLine(std::string_view value) {
    std::string kept;
    kept.reserve(value.size());
    for (char c : value) {
        if (c != '\r' && c != '\n' && c != '\0') {
            kept += c;
        }
    }
    return kept;
}

// The result is a view into `text`, so it lasts only as long as the characters behind it.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

} // namespace

std::vector<std::string> requestHeaderLines(const RillvaneEngine::TransferRequest& request,
                                            std::string_view userAgent) {
    std::vector<std::string> lines{"User-Agent: " + singleLine(userAgent), "Accept-Encoding: identity"};
    if (auto range = request.range()) {
        lines.push_back("Range: " + *range);
    }
    if (request.ifRange) {
        lines.push_back("If-Range: " + singleLine(*request.ifRange));
    }
    if (auto referer = request.refererHeader()) {
        lines.push_back("Referer: " + singleLine(*referer));
    }
    return lines;
}

std::optional<int> statusOf(std::string_view line) {
    const auto space = line.find(' ');
    // Three characters must follow the first space: "HTTP/2 200" has it at 6 and just passes with
    // size 10.
    if (space == std::string_view::npos || line.size() < space + 4) {
        return std::nullopt;
    }
    int status = 0;
    for (char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // For "206" this goes 2, 20, 206.
        status = status * 10 + (c - '0');
    }
    return status;
}

bool followsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool ResponseHead::read(std::string_view line) {
    // Only line ends go here: a bare "\r\n" becomes the empty line, while leading blanks stay to
    // mark a continuation.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        fields_.clear();
        status_ = statusOf(line);
        return false;
    }
    if (line.empty()) {
        return true;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !fields_.empty()) {
        std::string& value = fields_.back().second;
        value += value.empty() ? "" : " ";
        value += trimmed(line);
        return false;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        fields_.emplace_back(std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
    }
    return false;
}

std::optional<std::string> ResponseHead::redirect(int status) const {
    if (!followsRedirect(status)) {
        return std::nullopt;
    }
    for (const auto& [name, value] : fields_) {
        if (sameNameIgnoringCase(name, "location") && !value.empty()) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace RillvaneLinux
