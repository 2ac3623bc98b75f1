#pragma once

#include <optional>
#include <string>

namespace RillvaneLinux {

// Where a redirect's Location sends a request: the value resolved against the link that answered, by libcurl's URL
// API; absent when it makes no link. User information in the result is kept only when the target has the origin
// (scheme, host and port) of the link that answered: a server can't make a request sign in to another host, with a
// name and password of its choosing or with the user's, since libcurl sends a link's user information as an
// Authorization header to whatever host the link names. No I/O.
std::optional<std::string> redirectTarget(const std::string& base, const std::string& location);

} // namespace RillvaneLinux
