#include "RillvaneLinux/CurlFailure.h"

#include <optional>

namespace RillvaneLinux::CurlFailure {
namespace {

// Where the authority of a link ends: at its path, query or fragment, or at what can't be part of a link in text.
bool endsAuthority(char c) {
    switch (c) {
    case '/':
    case '?':
    case '#':
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '"':
    case '\'':
    case '<':
    case '>':
    case '(':
    case ')':
        return true;
    default:
        return false;
    }
}

bool says(std::string_view errorText, std::string_view words) {
    return errorText.find(words) != std::string_view::npos;
}

// OpenSSL's reasons (its error strings, which libcurl's message quotes) for a handshake that found no TLS version,
// or no signature algorithm, both sides take.
bool noCommonProtocol(std::string_view errorText) {
    return says(errorText, "tlsv1 alert protocol version") || says(errorText, "unsupported protocol") ||
           says(errorText, "no protocols available") || says(errorText, "legacy sigalg disallowed or unsupported");
}

// The sentence for what libcurl turned down for good; absent for a failure a later try may not meet.
std::optional<std::string_view> rejection(CURLcode code, std::string_view errorText, bool headStarted) {
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
        return noCommonProtocol(errorText) ? std::optional(outdatedSecurity) : std::nullopt;
    case CURLE_WEIRD_SERVER_REPLY:
        if (!headStarted) {
            return std::nullopt; // no HTTP at all, as from something else on the port, may be passing
        }
        if (says(errorText, "Nul byte in header")) {
            return unreadableHeader;
        }
        return says(errorText, "Content-Length") ? unreadableLength : notHTTP;
    case CURLE_RECV_ERROR:
        return says(errorText, "Too large response headers") ? std::optional(headersTooLong) : std::nullopt;
    case CURLE_OUT_OF_MEMORY:
        // A single header line past libcurl's 100 KiB is refused as this, without a message of its own.
        return headStarted ? std::optional(headersTooLong) : std::nullopt;
    case CURLE_BAD_CONTENT_ENCODING:
        return says(errorText, "Unrecognized content encoding") ? std::optional(unknownCoding) : std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace

std::string wording(CURLcode code) {
    std::string text = curl_easy_strerror(code);
    if (text.empty()) {
        return "The transfer failed.";
    }
    if (text.back() != '.') {
        text += '.';
    }
    return text;
}

RillvaneEngine::TransferError::Kind kind(CURLcode code) {
    using Kind = RillvaneEngine::TransferError::Kind;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR: // the handshake, not the certificate
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
    case CURLE_PROXY:
    case CURLE_INTERFACE_FAILED:
    case CURLE_NO_CONNECTION_AVAILABLE:
        return Kind::network;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: // only http and https links are ever asked, so this is an HTTP/0.9 answer
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_RANGE_ERROR:
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
        return Kind::server;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return Kind::certificate;
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
        return Kind::link;
    case CURLE_WRITE_ERROR:
        return Kind::fileSystem;
    default:
        return Kind::other;
    }
}

bool lasting(CURLcode code) {
    return kind(code) == RillvaneEngine::TransferError::Kind::certificate;
}

std::string sentence(CURLcode code, std::string_view host, std::string_view errorText) {
    if (lasting(code)) {
        return std::string(untrustedCertificate);
    }
    const std::string server = host.empty() ? std::string("the server") : "the server " + std::string(host);
    const bool timedOut = says(errorText, "timed out") || says(errorText, "Timeout was reached");
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return "Rillvane can't find " + server + ".";
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "Rillvane can't find the proxy server.";
    case CURLE_COULDNT_CONNECT:
        // libcurl says "Couldn't connect to server" for a refusal as for most else: only a timeout is told apart.
        if (timedOut) {
            return "There was no answer from " + server + ".";
        }
        return "Rillvane can't connect to " + server + ".";
    case CURLE_OPERATION_TIMEDOUT:
        if (says(errorText, "Resolving timed out")) {
            return "Rillvane can't find " + server + ".";
        }
        if (says(errorText, "Connection timed out") || says(errorText, "Failed to connect")) {
            return "There was no answer from " + server + ".";
        }
        return std::string(stoppedAnswering);
    case CURLE_SSL_CONNECT_ERROR:
        return "Rillvane couldn't make a secure connection to " + server + ".";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
        return std::string(brokeOff);
    case CURLE_GOT_NOTHING:
        return "The server closed the connection without answering.";
    case CURLE_PARTIAL_FILE:
        return "The server closed the connection early.";
    case CURLE_TOO_MANY_REDIRECTS:
        return std::string(inCircles);
    case CURLE_INTERFACE_FAILED:
    case CURLE_NO_CONNECTION_AVAILABLE:
    case CURLE_QUIC_CONNECT_ERROR:
    case CURLE_PROXY:
        return "Rillvane can't connect to " + server + ".";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: // an HTTP/0.9 answer, as above
        return std::string(notHTTP);
    default:
        return wording(code);
    }
}

RillvaneEngine::TransferError error(CURLcode code, std::string_view errorText, bool headStarted,
                                    std::string_view host) {
    if (auto sentence = rejection(code, errorText, headStarted)) {
        return {
            .message = std::string(*sentence), .lasting = true, .kind = RillvaneEngine::TransferError::Kind::server};
    }
    return {.message = sentence(code, host, errorText), .lasting = lasting(code), .kind = kind(code)};
}

std::string detail(std::string_view errorText) {
    while (!errorText.empty() && (errorText.back() == '\n' || errorText.back() == '\r')) {
        errorText.remove_suffix(1);
    }
    constexpr std::string_view separator = "://";
    std::string kept;
    kept.reserve(errorText.size());
    std::size_t from = 0;
    for (std::size_t found; (found = errorText.find(separator, from)) != std::string_view::npos;) {
        const std::size_t authority = found + separator.size();
        std::size_t end = authority;
        while (end < errorText.size() && !endsAuthority(errorText[end])) {
            ++end;
        }
        const std::size_t at = errorText.substr(authority, end - authority).rfind('@');
        kept += errorText.substr(from, authority - from);
        from = at == std::string_view::npos ? authority : authority + at + 1;
    }
    kept += errorText.substr(from);
    return kept;
}

} // namespace RillvaneLinux::CurlFailure
