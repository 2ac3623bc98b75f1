#pragma once

#include <curl/curl.h>
#include <optional>
#include <string>

namespace RillvaneLinux {

// What the last connection of a transfer was, for its log line.
struct CurlMetrics {
    long httpVersion = 0;
    long localPort = 0;
    bool reused = false;

    // Read from a hop's handle; absent when it never had a connection.
    static std::optional<CurlMetrics> of(CURL* easy);
    std::string protocol() const;
};

} // namespace RillvaneLinux
