/*
 * Answers HTTP requests for one file held in memory and spoils an answer where the test's script
 * asks for it. For each connection `answer` reads the request head, numbers the request, runs the
 * script, takes hold of the current version, logs a record, then builds and sends the reply.
 * `mutex_` guards the version, the request counter and the records, and `scriptMutex_` the script
 * call. Neither is held while bytes are sent, so a stalled answer doesn't block the others on a
 * lock.
 */
#include "support/ScriptedOrigin.h"

#include "System/Numbers.h"

#include <algorithm>
#include <sstream>
#include <thread>

namespace TestSupport {
namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return result;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The value of a header of a request head, by its name in lower case.
std::optional<std::string> headerValue(std::string_view head, std::string_view name) {
    // `start` stays on the line break before a header, hence the `+ 2` below; beginning at the
    // first break passes over the request line.
    std::size_t start = head.find("\r\n");
    while (start != std::string_view::npos && start + 2 < head.size()) {
        const std::size_t end = head.find("\r\n", start + 2);
        // Without a further line break `end` is npos; the count is then huge, `substr` cuts it to
        // the rest of the head, and the loop ends after this line.
        const std::string_view line = head.substr(start + 2, end - start - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && lower(trimmed(line.substr(0, colon))) == name) {
            return std::string(trimmed(line.substr(colon + 1)));
        }
        start = end;
    }
    return std::nullopt;
}

std::string reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

// The server is made last: its handler captures `this` and may need the script, the version and
// the locks as soon as a connection comes in.
ScriptedOrigin::ScriptedOrigin(std::string body, Options options, Script script)
    : options_(options), script_(std::move(script)), current_{1, std::make_shared<const std::string>(std::move(body))},
      server_(std::make_unique<FaultServer>([this](FaultServer::Connection& connection) { answer(connection); })) {}

std::string ScriptedOrigin::body() const {
    std::lock_guard lock(mutex_);
    return *current_.bytes;
}

void ScriptedOrigin::replace(std::string body) {
    std::lock_guard lock(mutex_);
    // Puts a new string in place and leaves the old one untouched, so an answer that shares the
    // previous version keeps its bytes until it is done.
    current_ = Version{current_.number + 1, std::make_shared<const std::string>(std::move(body))};
}

std::vector<ScriptedOrigin::Served> ScriptedOrigin::served() const {
    std::lock_guard lock(mutex_);
    return served_;
}

int ScriptedOrigin::faults() const {
    std::lock_guard lock(mutex_);
    // The records have `changeTo` emptied, so an answer whose only fault was a replaced file is
    // counted through `changed`.
    return static_cast<int>(
        std::ranges::count_if(served_, [](const Served& one) { return one.fault.spoils() || one.changed; }));
}

std::optional<std::string> ScriptedOrigin::validatorValue(int version) const {
    switch (options_.validator) {
    case Validator::strongETag:
        return "\"v" + std::to_string(version) + "\"";
    case Validator::weakETag:
        return "W/\"v" + std::to_string(version) + "\"";
    case Validator::lastModified:
        // One second apart per version, as a file written again a moment later.
        return "Mon, 01 Jan 2024 00:00:" + std::string(version < 10 ? "0" : "") + std::to_string(version % 60) + " GMT";
    case Validator::none:
        return std::nullopt;
    }
    return std::nullopt;
}

std::string ScriptedOrigin::validatorLines(int version) const {
    const auto value = validatorValue(version);
    if (!value) {
        return {};
    }
    return (options_.validator == Validator::lastModified ? "Last-Modified: " : "ETag: ") + *value + "\r\n";
}

bool ScriptedOrigin::sendPaced(FaultServer::Connection& connection, std::string_view bytes) {
    constexpr std::size_t chunk = 16 * 1024;
    const auto started = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const std::size_t size = std::min(chunk, bytes.size() - sent);
        if (!connection.send(bytes.substr(sent, size))) {
            return false;
        }
        sent += size;
        // Each chunk is due at a time reckoned from the start, so a late wake-up shortens the next
        // wait instead of adding up. At 4 MiB per second the first 16 KiB are due after 3906
        // microseconds, a stall of at most 4 ms once rounded up.
        const auto due = started + std::chrono::microseconds(static_cast<std::int64_t>(
                                       static_cast<double>(sent) * 1e6 / static_cast<double>(options_.bytesPerSecond)));
        const auto now = std::chrono::steady_clock::now();
        if (due > now) {
            connection.stall(std::chrono::ceil<std::chrono::milliseconds>(due - now));
        }
    }
    return true;
}

void ScriptedOrigin::answer(FaultServer::Connection& connection) {
    const std::string& head = connection.head();
    Request request;
    const std::size_t pathStart = head.find(' ');
    const std::size_t pathEnd = pathStart == std::string::npos ? pathStart : head.find(' ', pathStart + 1);
    if (pathEnd != std::string::npos) {
        request.path = head.substr(pathStart + 1, pathEnd - pathStart - 1);
    }
    if (auto range = headerValue(head, "range"); range && lower(*range).starts_with("bytes=")) {
        const std::string bounds = range->substr(6);
        const std::size_t dash = bounds.find('-');
        // "bytes=100-199" gives 100 and 199, and "bytes=100-" leaves `to` absent. A list such as
        // "bytes=0-9,20-29" leaves both absent, so the request is answered as if it had no Range.
        if (dash != std::string::npos && bounds.find(',') == std::string::npos) {
            request.from = System::Numbers::parseInt64(bounds.substr(0, dash));
            if (request.from && dash + 1 < bounds.size()) {
                request.to = System::Numbers::parseInt64(bounds.substr(dash + 1));
            }
        }
    }
    request.ifRange = headerValue(head, "if-range");
    {
        std::lock_guard lock(mutex_);
        // The number is taken before the script's lock, so of two requests at once the later
        // number may reach the script first.
        request.number = ++requests_;
    }

    Fault fault;
    {
        std::lock_guard lock(scriptMutex_);
        fault = script_(request);
    }
    // Comes before the version is copied, so this very answer is made from the new file. `replace`
    // locks `mutex_` itself and must be called without it.
    if (fault.changeTo) {
        replace(*fault.changeTo);
    }
    Version version;
    {
        std::lock_guard lock(mutex_);
        // The copy shares ownership of the bytes, which keeps `file` below valid even if the file
        // is replaced during the answer.
        version = current_;
    }
    const std::string& file = *version.bytes;
    const auto size = static_cast<std::int64_t>(file.size());

    Served served{.request = request, .fault = fault, .changed = fault.changeTo.has_value(), .version = version.number};
    served.fault.changeTo.reset();
    // Kept at once, so that an answer that stalls shows in `served()` while it stalls; its status follows.
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        index = served_.size();
        served_.push_back(served);
    }
    // Finds the record by index because another connection's `push_back` may move the elements,
    // which would leave a reference dangling.
    auto record = [&](int status) {
        std::lock_guard lock(mutex_);
        served_[index].status = status;
    };

    if (fault.kind == Fault::Kind::drop) {
        record(0);
        connection.reset();
        return;
    }
    if (fault.kind == Fault::Kind::garbage) {
        record(0);
        connection.send("SSH-2.0-NotHTTP\r\n");
        return;
    }
    // There is no return here: after the pause the request goes on to the ordinary answer.
    if (fault.kind == Fault::Kind::silence) {
        connection.stall(fault.pause);
    }
    if (fault.kind == Fault::Kind::status) {
        record(fault.status);
        connection.send(
            FaultServer::answer(std::to_string(fault.status) + " " + reason(fault.status), fault.headers, "busy\n"));
        return;
    }

    std::string headers = "Content-Type: application/octet-stream\r\n" + validatorLines(version.number);
    if (options_.acceptRanges) {
        headers += "Accept-Ranges: bytes\r\n";
    }
    int status = 200;
    std::int64_t first = 0;
    std::int64_t last = size - 1;
    std::optional<std::int64_t> named; // the last byte a Content-Range names, when not `last`
    // The validators are compared as whole strings. With Validator::none there is no value to
    // match, so a request with If-Range gets the whole file.
    const bool otherVersion = request.ifRange && options_.ifRange && request.ifRange != validatorValue(version.number);
    if (request.ranged() && options_.ranges && fault.kind != Fault::Kind::whole && !otherVersion) {
        if (*request.from >= size) {
            record(416);
            connection.send(FaultServer::answer(
                "416 " + reason(416), headers + "Content-Range: bytes */" + std::to_string(size) + "\r\n", ""));
            return;
        }
        status = 206;
        first = *request.from;
        last = std::min(request.to.value_or(size - 1), size - 1);
        std::string total = std::to_string(size);
        switch (fault.range) {
        case Fault::Range::asked:
            break;
        case Fault::Range::shifted:
            // Both ends move by `by` and are held within the file: of 1000 bytes, 100-199 moved by
            // 50 becomes 150-249, while 950-999 moved by 100 becomes 999-999.
            first = std::clamp<std::int64_t>(first + fault.by, 0, size - 1);
            last = std::clamp<std::int64_t>(last + fault.by, first, size - 1);
            break;
        case Fault::Range::wrongTotal:
            total = std::to_string(size + fault.by);
            break;
        case Fault::Range::shorter:
            // With `by` at 10, 100-199 becomes 100-109; a `by` below 1 counts as 1, so the range
            // is not empty.
            last = std::min(last, first + std::max<std::int64_t>(fault.by, 1) - 1);
            break;
        case Fault::Range::longer:
            last = size - 1;
            break;
        case Fault::Range::starTotal:
            total = "*";
            break;
        case Fault::Range::pastItsSpan:
            // `last` stays as asked, so for 100-199 with `by` at 10 the header names 100-109 while
            // the body still runs to 199.
            named = std::min(last, first + std::max<std::int64_t>(fault.by, 1) - 1);
            break;
        }
        headers += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(named.value_or(last)) + "/" +
                   total + "\r\n";
    }
    // Set before the first byte goes out, so a client that has its answer finds the status in
    // `served()`.
    record(status);

    std::string_view body = size == 0 ? std::string_view()
                                      : std::string_view(file).substr(static_cast<std::size_t>(first),
                                                                      static_cast<std::size_t>(last - first + 1));
    // Declared outside the block because `body` may point into it until the sending ends.
    std::string spoiled;
    if (named) {
        // The bytes past the span named are not the file's: written, they would spoil it.
        spoiled = body;
        // Starts at the first byte past the named span, index 10 for 100-109. Inverting the bits
        // makes each of these bytes differ from the file's.
        for (std::size_t at = static_cast<std::size_t>(*named - first + 1); at < spoiled.size(); ++at) {
            spoiled[at] = static_cast<char>(~spoiled[at]);
        }
        body = spoiled;
    }
    std::string framed;
    if (fault.kind == Fault::Kind::chunked) {
        for (std::size_t at = 0; at < body.size(); at += 16 * 1024) {
            const std::string_view chunk = body.substr(at, 16 * 1024);
            std::ostringstream length;
            // The chunk's size goes in hexadecimal: a body of 20000 bytes is framed as chunks of
            // "4000" and "e20", then the closing "0".
            length << std::hex << chunk.size() << "\r\n";
            framed += length.str();
            framed += chunk;
            framed += "\r\n";
        }
        framed += "0\r\n\r\n";
        headers += "Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(fault.bytes) + "\r\n";
    } else {
        // Announces the full body even when a cut or reset will send less; that is how the client
        // can tell that bytes are lacking.
        headers += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    const std::string answerHead =
        "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n" + headers + "Connection: close\r\n\r\n";
    if (!connection.send(answerHead)) {
        return;
    }
    if (fault.kind == Fault::Kind::chunked) {
        sendPaced(connection, framed);
        return;
    }
    // Held within the body, as `substr` throws for a start past the end; `bytes` of 5000 with a
    // body of 1000 lets all 1000 through before the fault.
    const auto before =
        static_cast<std::size_t>(std::clamp<std::int64_t>(fault.bytes, 0, static_cast<std::int64_t>(body.size())));
    if (fault.kind == Fault::Kind::reset || fault.kind == Fault::Kind::cut) {
        sendPaced(connection, body.substr(0, before));
        if (fault.kind == Fault::Kind::reset) {
            connection.reset();
        }
        return;
    }
    if (fault.kind == Fault::Kind::stall) {
        // A failed send ends the answer here, without sitting out the pause for a client that
        // can't be reached.
        if (!sendPaced(connection, body.substr(0, before))) {
            return;
        }
        connection.stall(fault.pause);
        sendPaced(connection, body.substr(before));
        return;
    }
    sendPaced(connection, body);
}

} // namespace TestSupport
