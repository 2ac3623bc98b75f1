#pragma once

#include "MarblethCore/AppIdentity.h"
#include "RillvaneEngine/Ports.h"
#include "System/MainQueue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace RillvaneLinux {

class CurlLoopPool;
class SpeedLimiter;

struct CurlOptions {
    // The longest wait for more data before a transfer fails with "The server stopped answering.".
    std::chrono::milliseconds idleTimeout{30000};
};

// The engine's HTTP transport over libcurl: one CurlTransfer per request, all on a fixed few loop threads (each
// "rillvane.http", see CurlLoopPool) and under one shared speed limit. Events reach the engine on `mainQueue`, which
// must outlive the transport and its transfers. Certificates are the system's unless SSL_CERT_FILE or SSL_CERT_DIR
// name others (read at each start). Making one ignores SIGPIPE for the process when it was left at its default, so a
// peer that goes away can never stop the program. The loops live as long as the transport or a transfer it made;
// the last of them joins their threads.
class CurlTransport final : public RillvaneEngine::HTTPTransport {
public:
    explicit CurlTransport(System::MainQueue& mainQueue, CurlOptions options = {});
    ~CurlTransport() override;
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    std::unique_ptr<RillvaneEngine::Transfer> start(const RillvaneEngine::TransferRequest& request,
                                                    std::function<void(RillvaneEngine::TransferEvent)> events) override;
    void setSpeedLimit(std::optional<std::int64_t> bytesPerSecond) override;

    // "Rillvane/<version> (X11; Linux <machine>)", made once from the running build and uname's machine, so that
    // a site choosing a build by the visitor's system offers the Linux one.
    static const std::string& userAgent();
    // The user agent a build gives on a machine ("x86_64"): its short version, or "0" without one.
    static std::string userAgent(const MarblethCore::BuildInfo& build, std::string_view machine);

private:
    System::MainQueue& mainQueue_;
    CurlOptions options_;
    std::shared_ptr<SpeedLimiter> limiter_;
    std::shared_ptr<CurlLoopPool> loops_;
};

} // namespace RillvaneLinux
