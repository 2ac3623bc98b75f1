#pragma once

#include "support/FaultServer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

// A file server on 127.0.0.1 that serves one byte string at every path the way a careful server does (a single
// byte range per request, If-Range against its validator, 416 past the end, Accept-Ranges) and lets the test spoil
// any answer it likes: the test's script sees each request and says what fault, if any, its answer meets. Bodies
// are sent at a steady rate so that a download of a few megabytes is still running when the faults come. The file
// may be replaced at any time; a request already being answered keeps the version it started with, as a server
// that has the old file open does.
class ScriptedOrigin {
public:
    // One request as the origin read it.
    struct Request {
        int number = 0; // 1 for the first request the origin received
        std::string path;
        std::optional<std::int64_t> from; // the Range's first byte; absent without a Range
        std::optional<std::int64_t> to;   // its last byte; absent when open
        std::optional<std::string> ifRange;
        bool ranged() const { return from.has_value(); }
    };

    // What one answer meets.
    struct Fault {
        // What happens on the connection.
        enum class Kind {
            none,
            drop,    // a connection reset before any answer
            silence, // nothing for `pause`, then the answer
            reset,   // `bytes` of the body, then a connection reset
            cut,     // `bytes` of the body, then an orderly close, short of the length announced
            stall,   // `bytes` of the body, then silence for `pause`, then the rest
            garbage, // a line that is not HTTP, then an orderly close
            status,  // `status` with `headers` (complete lines) and a short body, instead of the file
            whole,   // 200 with the whole file, whatever the request asked
            chunked, // the body framed in chunks, with "Content-Length: `bytes`" beside them
        };
        // What a 206 answer says of its range (its body holds the bytes of the range it names, but past its span).
        enum class Range {
            asked,       // the range asked
            shifted,     // a range that starts `by` bytes later than asked
            wrongTotal,  // the range asked, with the total given as the size plus `by`
            shorter,     // only the first `by` bytes of the range asked
            longer,      // from the first byte asked to the end of the file, whatever the last byte asked
            starTotal,   // the range asked, with the total given as "*"
            pastItsSpan, // names only the first `by` bytes of the range asked, yet the body holds the whole range
                         // asked, its bytes past the span named spoiled
        };
        Kind kind = Kind::none;
        std::int64_t bytes = 0;
        Range range = Range::asked;
        std::int64_t by = 0;
        std::chrono::milliseconds pause{0};
        int status = 503;
        std::string headers = {};
        // The file is replaced by these bytes (a new version) before this request is answered.
        std::optional<std::string> changeTo = std::nullopt;

        bool spoils() const { return kind != Kind::none || range != Range::asked || changeTo.has_value(); }
    };

    // Called for every request, one call at a time (so it may keep counters without a lock of its own).
    using Script = std::function<Fault(const Request&)>;

    enum class Validator { strongETag, weakETag, lastModified, none };

    struct Options {
        bool ranges = true;       // honour Range at all
        bool acceptRanges = true; // say "Accept-Ranges: bytes"
        bool ifRange = true;      // answer 200 whole when If-Range names another version
        Validator validator = Validator::strongETag;
        std::int64_t bytesPerSecond = 4 * 1024 * 1024; // per connection
    };

    // What was answered to one request.
    struct Served {
        Request request;
        int status = 0;       // 0 while undecided, and for a dropped connection or an answer that is not HTTP
        Fault fault;          // what it met (`changeTo` emptied)
        bool changed = false; // the file was replaced before this answer
        int version = 0;      // of the file the answer came from, 1 for the first
    };

    ScriptedOrigin(std::string body, Options options, Script script);

    std::string url(std::string_view path) const { return server_->url(path); }
    // The bytes of the current version.
    std::string body() const;
    // Replaces the file by a new version with new validators.
    void replace(std::string body);
    // Every answer so far, in the order they were decided.
    std::vector<Served> served() const;
    // How many answers met a fault.
    int faults() const;

private:
    struct Version {
        int number = 1;
        std::shared_ptr<const std::string> bytes;
    };

    void answer(FaultServer::Connection& connection);
    std::string validatorLines(int version) const;
    std::optional<std::string> validatorValue(int version) const;
    bool sendPaced(FaultServer::Connection& connection, std::string_view bytes);

    const Options options_;
    const Script script_;
    std::mutex scriptMutex_; // one script call at a time
    mutable std::mutex mutex_;
    Version current_;
    int requests_ = 0;
    std::vector<Served> served_;
    std::unique_ptr<FaultServer> server_; // last: its threads stop before the rest goes
};

} // namespace TestSupport
