#pragma once

#include "RillvaneCore/Headers.h"
#include "System/Url.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The values the engine exchanges with the HTTP side: the requests it wants made, the heads of the answers and what
// a running transfer reports.
namespace RillvaneEngine {

// One HTTP GET. The engine always sets `from`: its probe asks from byte 0 with no `to`, a piece asks for the bytes
// it still misses. Built with designated initialisers in field order; `url` is required.
struct TransferRequest {
    System::Url url;
    std::optional<std::int64_t> from = std::nullopt; // absent: the whole resource, no Range header
    std::optional<std::int64_t> to = std::nullopt;   // the last byte wanted, inclusive; absent: up to the end
    std::optional<std::string> ifRange = std::nullopt;
    std::optional<System::Url> referrer = std::nullopt;
    std::string label; // a short name for log lines

    // The Range header's value, "bytes=from-to" or "bytes=from-"; absent without `from`.
    std::optional<std::string> range() const;
    // The Referer header's value: the referrer's absolute form without user information and fragment, which must
    // never leave the machine in a request; absent unless the referrer is an http or https link.
    std::optional<std::string> refererHeader() const;

    friend bool operator==(const TransferRequest&, const TransferRequest&) = default;
};

// The head of an HTTP answer. Header names are stored lower-cased; values as received.
class TransferResponse {
public:
    using Headers = std::map<std::string, std::string>;
    // Header fields as they arrive, in order; duplicates allowed.
    using Fields = std::vector<std::pair<std::string, std::string>>;

    // When two names differ only in letter case, the first one in `headers` keeps its value.
    TransferResponse(int status, const System::Url& url, const Fields& headers = {});

    int status;
    System::Url url; // the address that answered, after any redirects

    const Headers& headers() const { return headers_; }
    // The value of a header, the name in any letter case; absent when the answer has no such header.
    std::optional<std::string> operator[](std::string_view name) const;
    // Replaces a header's value or adds it; the name is lower-cased.
    void setHeader(std::string_view name, std::string value);
    void removeHeader(std::string_view name);

    // The "etag" and "last-modified" headers as received.
    RillvaneCore::Validators validators() const;
    // True when a content coding other than identity was applied, so the body's bytes are not the file's.
    bool isEncoded() const;
    // The "content-range" header, when it parses.
    std::optional<RillvaneCore::ContentRange> contentRange() const;
    // The "content-length" header read as a signed decimal number after trimming white space; absent for anything
    // else. A negative number is returned as it stands.
    std::optional<std::int64_t> contentLength() const;
    // The file's size as a whole answer's body gives it: the content length, absent when a content coding hides the
    // file's bytes (isEncoded) or the number is negative (no length: the size is unknown, not an empty file).
    std::optional<std::int64_t> fileLength() const;

    friend bool operator==(const TransferResponse&, const TransferResponse&) = default;

private:
    Headers headers_;
};

// Why a transfer failed: a complete English sentence for the user, chosen by the transport; whether waiting can't
// mend it (an untrusted certificate, a redirect that leads nowhere): such a failure ends the download at once
// instead of being tried again; and the kind of trouble it was, so that logs and code can tell failures apart
// without reading the sentence.
struct TransferError {
    enum class Kind {
        network,     // no connection to the server, or it was lost or went silent
        server,      // the server's answer: not HTTP, a busy status, a wrong part or length
        certificate, // the server's certificate isn't trusted
        link,        // the link, or a redirect, leads nowhere that can be downloaded
        fileSystem,  // the body couldn't be written into the file
        noSpace,     // the body couldn't be written: the disk, or the user's share of it, is full
        other,       // the transport itself couldn't go on (out of memory, say)
    };

    std::string message;
    bool lasting = false;
    Kind kind = Kind::other;

    // The kind as log lines name it: "network", "server", "certificate", "link", "file system", "no space" or
    // "other".
    static std::string_view name(Kind kind);

    friend bool operator==(const TransferError&, const TransferError&) = default;
};

// What a running transfer reports. Byte counts are running totals since the answer was accepted.
namespace TransferEvents {

// The answer's head arrived; no byte of the body is written until the engine accepts it.
struct Response {
    TransferResponse response;
    friend bool operator==(const Response&, const Response&) = default;
};
struct Progress {
    std::int64_t bytes = 0;
    friend bool operator==(const Progress&, const Progress&) = default;
};
// The transfer ended normally.
struct Finished {
    std::int64_t bytes = 0;
    friend bool operator==(const Finished&, const Finished&) = default;
};
// The transfer failed; `written` is 0 when it was never accepted.
struct Failed {
    TransferError error;
    std::int64_t written = 0;
    friend bool operator==(const Failed&, const Failed&) = default;
};

} // namespace TransferEvents

using TransferEvent =
    std::variant<TransferEvents::Response, TransferEvents::Progress, TransferEvents::Finished, TransferEvents::Failed>;

// Where a finished file came from, recorded on the file.
struct FileOrigin {
    System::Url url; // the download's final link, else its link
    std::optional<System::Url> referrer = std::nullopt;

    friend bool operator==(const FileOrigin&, const FileOrigin&) = default;
};

} // namespace RillvaneEngine
