#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

// A real nginx on 127.0.0.1 for one test, serving files the test writes. It runs in the foreground as a child
// process (killed and reaped in the destructor, and killed by the kernel should the test process die), with its
// configuration, pid file, logs and temporary folders in a temporary folder of its own.
//
// Paths it serves, for a file NAME written with `addFile`:
//   /files/NAME       ranges, If-Range, ETag and Last-Modified as nginx does them
//   /noranges/NAME    the same file, always whole (max_ranges 0)
//   /slow/NAME        the same file at `slowRate` bytes per second per connection (limit_rate)
//   /encoded/NAME     the file's bytes as they stand, labelled "Content-Encoding: gzip"
//   /chain/NAME       302 (header "X-Hop: first") to /hop/NAME, which answers 301 (header "X-Hop: second", a
//                     relative Location) to /files/NAME
//   /loop             a redirect to itself
//   /ftp              a redirect to an ftp:// link
//   /busy             503 with "Retry-After: 120"
// Anything else is 404. With the openssl command present, the same paths are served over HTTPS (HTTP/2 offered) on a
// second port with a self-signed certificate for 127.0.0.1 that only `certificate()` vouches for.
class Nginx {
public:
    explicit Nginx(std::int64_t slowRate = 256 * 1024);
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    // Whether the nginx program is installed; tests skip without it.
    static bool installed();

    // Writes a file to serve; may be called while nginx runs.
    void addFile(const std::string& name, std::string_view contents);

    // "http://127.0.0.1:PORT" followed by the path.
    std::string url(std::string_view path) const;
    // The same over HTTPS; empty when no HTTPS is served.
    std::string httpsUrl(std::string_view path) const;
    bool servesHTTPS() const { return httpsPort_ != 0; }
    // The PEM file of the HTTPS certificate.
    std::filesystem::path certificate() const { return folder_ / "cert.pem"; }

    // One line per finished request, in order: "METHOD URI STATUS|Range|If-Range|Referer|User-Agent|Accept-Encoding"
    // with nothing between the bars for a header the request did not have. Waits up to `timeout` for at least
    // `count` lines.
    std::vector<std::string> requests(std::size_t count = 0,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // The connection each finished request came on, in order of the requests' ends: nginx's serial number of the
    // connection and the request's URI. Waits up to `timeout` for at least `count` of them.
    struct Served {
        long connection;
        std::string uri;
    };
    std::vector<Served> connections(std::size_t count = 0,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    std::vector<std::string> logLines(const char* name, std::size_t count, std::chrono::milliseconds timeout) const;
    bool launch(std::int64_t slowRate);
    void stop();
    std::string configuration(std::int64_t slowRate) const;

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int port_ = 0;
    int httpsPort_ = 0;
};

// A pseudo-random byte string of `size` bytes, the same for the same seed.
std::string patternBytes(std::size_t size, unsigned seed = 1);

} // namespace TestSupport
