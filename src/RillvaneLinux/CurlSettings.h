#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace RillvaneLinux {

// What every request of a transport shares, fixed when the transfer starts.
struct CurlSettings {
    std::string userAgent;
    // The longest wait for more data (connecting, waiting for the answer, between body bytes) before the transfer
    // fails with "The server stopped answering."; time spent held for the engine or paused by the limit is not counted.
    std::chrono::milliseconds idleTimeout{30000};
    // Certificates to trust in place of the system's (a PEM file, a hashed folder); absent: the system's.
    std::optional<std::string> certificateFile;
    std::optional<std::string> certificateFolder;
};

} // namespace RillvaneLinux
