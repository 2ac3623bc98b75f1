#pragma once

#include "RillvaneEngine/Transfer.h"

#include <curl/curl.h>
#include <string>
#include <string_view>

// What a failed request says: the sentence the engine and the user see, and the detail that goes to the log.
namespace Rillvane::CurlFailure {

inline constexpr std::string_view stoppedAnswering = "The server stopped answering.";
inline constexpr std::string_view notHTTP = "The server's answer wasn't HTTP.";
// Failures that waiting can't mend, which end a download at once.
inline constexpr std::string_view untrustedCertificate =
    "The server's certificate isn't trusted, so nothing was downloaded.";
inline constexpr std::string_view otherScheme = "The link leads to a kind of address Rillvane can't download.";
inline constexpr std::string_view noLink = "The server sent the download to an address that isn't a link.";
inline constexpr std::string_view inCircles = "The server sent the download round in circles.";

// libcurl's description of an error as a sentence; it never names the link or the host.
std::string wording(CURLcode code);

// The user's sentence for a request that libcurl ended with `code`: a timeout is "The server stopped answering.",
// an answer that isn't HTTP says so, a certificate that isn't trusted says so, any other error is libcurl's wording.
std::string sentence(CURLcode code);
// What kind of trouble `code` is: the way to the server (a name that doesn't resolve, a connection refused, lost or
// silent), the server's answer, its certificate, the link, the file, or the transport itself.
RillvaneEngine::TransferError::Kind kind(CURLcode code);
// Whether waiting can't mend the failure: the server's certificate isn't trusted.
bool lasting(CURLcode code);

// libcurl's own message about a failure (its error buffer) fit for the log: every link in it loses its user
// information ("http://user:secret@host/" becomes "http://host/"), and trailing line ends are dropped.
std::string detail(std::string_view errorText);

} // namespace Rillvane::CurlFailure
