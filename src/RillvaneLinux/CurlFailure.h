#pragma once

#include "RillvaneEngine/Transfer.h"

#include <curl/curl.h>
#include <string>
#include <string_view>

// What a failed request says: the sentence the engine and the user see, and the detail that goes to the log.
namespace RillvaneLinux::CurlFailure {

inline constexpr std::string_view stoppedAnswering = "The server stopped answering.";
inline constexpr std::string_view notHTTP = "The server's answer wasn't HTTP.";
inline constexpr std::string_view unreadableLength = "The server sent a length Rillvane can't read.";
inline constexpr std::string_view brokeOff = "The connection to the server broke off.";
// Failures that waiting can't mend, which end a download at once.
inline constexpr std::string_view untrustedCertificate =
    "The server's certificate isn't trusted, so nothing was downloaded.";
inline constexpr std::string_view otherScheme = "The link leads to a kind of address Rillvane can't download.";
inline constexpr std::string_view noLink = "The server sent the download to an address that isn't a link.";
inline constexpr std::string_view inCircles = "The server sent the download round in circles.";
// What a server sends that no try will change: its answers are turned down for good.
inline constexpr std::string_view outdatedSecurity =
    "The server only offers an outdated kind of secure connection (older than TLS 1.2).";
inline constexpr std::string_view unreadableHeader = "The server's answer holds a header Rillvane can't read.";
inline constexpr std::string_view headersTooLong = "The server's answer has headers too long for Rillvane to read.";
inline constexpr std::string_view unknownCoding = "The server sent the file in a coding Rillvane can't read.";
// A body that runs past the span its answer names; the piece is asked again.
inline constexpr std::string_view wrongPart = "The server sent the wrong part of the file.";

// libcurl's description of an error as a sentence; it never names the link or the host.
std::string wording(CURLcode code);

// The user's sentence, in our own words, for a request to `host` that libcurl ended with `code`, `errorText` being
// libcurl's own words about it: a name that doesn't resolve, a connection refused or unanswered, a secure connection
// that fails, a connection that breaks off, a timeout ("The server stopped answering."), an answer that isn't HTTP,
// a certificate that isn't trusted; only an error none of those covers is libcurl's wording.
std::string sentence(CURLcode code, std::string_view host, std::string_view errorText = {});
// What kind of trouble `code` is: the way to the server (a name that doesn't resolve, a connection refused, lost or
// silent), the server's answer, its certificate, the link, the file, or the transport itself.
RillvaneEngine::TransferError::Kind kind(CURLcode code);
// Whether waiting can't mend the failure: the server's certificate isn't trusted.
bool lasting(CURLcode code);

// The failure of a request that libcurl ended with `code`, `errorText` being its own words about it (its error buffer)
// and `headStarted` whether the answer's status line had come. What libcurl turns down for good is told apart by
// both and fails at once in words of our own: a handshake without a TLS version both sides take (TLS 1.2 is the
// least asked), a NUL in a header line, an answer's head past libcurl's limits, a malformed head after an HTTP
// status line (a Content-Length libcurl can't read among them, said as such), a coding it can't undo. Anything else
// is sentence(code, host, errorText), kind(code) and lasting(code); `host` is the one the request went to.
RillvaneEngine::TransferError error(CURLcode code, std::string_view errorText, bool headStarted,
                                    std::string_view host = {});

// libcurl's own message about a failure (its error buffer) fit for the log: every link in it loses its user
// information ("http://user:secret@host/" becomes "http://host/"), and trailing line ends are dropped.
std::string detail(std::string_view errorText);

} // namespace RillvaneLinux::CurlFailure
