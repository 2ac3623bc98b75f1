/*
 * Starts each request as a CurlTransfer on a leased loop, giving them all the same speed limiter
 * and main queue. Making the transport first readies what is process-wide: libcurl's global state
 * and the handling of SIGPIPE.
 */
#include "RillvaneLinux/CurlTransport.h"

#include "RillvaneEngine/Log.h"
#include "RillvaneLinux/CurlLoopPool.h"
#include "RillvaneLinux/CurlTransfer.h"
#include "RillvaneLinux/SpeedLimiter.h"

#include <csignal>
#include <cstdlib>
#include <curl/curl.h>
#include <mutex>
#include <stdexcept>
#include <sys/utsname.h>
#include <utility>

namespace RillvaneLinux {
namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, so the system's certificates stay in use.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

// A peer that closes its end while a request is written raises SIGPIPE, whose default action ends the process.
// libcurl is told not to touch signals (its name lookups run on threads of their own), so the process ignores SIGPIPE
// instead; a handler the program installed itself is left alone.
void ignoreBrokenPipes() {
    struct sigaction current {};
    // A null new action only asks for the current one, so nothing changes unless it is the
    // default.
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
    }
}

void initialiseCurl() {
    static std::once_flag once;
    // When the call throws, the flag stays unset and the next transport tries again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw std::runtime_error("libcurl could not be initialised.");
        }
    });
}

} // namespace

// The comma expression initialises libcurl before the pool is made, since its loops create their
// multi handles and start their threads at once.
CurlTransport::CurlTransport(System::MainQueue& mainQueue, CurlOptions options)
    : mainQueue_(mainQueue), options_(options), limiter_(std::make_shared<SpeedLimiter>()),
      loops_((initialiseCurl(), std::make_shared<CurlLoopPool>(CurlLoopPool::defaultSize()))) {
    ignoreBrokenPipes();
}

CurlTransport::~CurlTransport() = default;

std::unique_ptr<RillvaneEngine::Transfer>
CurlTransport::start(const RillvaneEngine::TransferRequest& request,
                     std::function<void(RillvaneEngine::TransferEvent)> events) {
    // Built anew for each start, so a changed certificate variable affects later transfers and not
    // those already running.
    CurlSettings settings{
        .userAgent = userAgent(),
        .idleTimeout = options_.idleTimeout,
        .certificateFile = environment("SSL_CERT_FILE"),
        .certificateFolder = environment("SSL_CERT_DIR"),
    };
    // The lease picks the loop and counts the transfer there until the transfer is destroyed.
    return std::make_unique<CurlTransfer>(request, std::move(events), limiter_, mainQueue_, std::move(settings),
                                          loops_->lease(request.url));
}

void CurlTransport::setSpeedLimit(std::optional<std::int64_t> bytesPerSecond) {
    limiter_->setLimit(bytesPerSecond);
}

const std::string& CurlTransport::userAgent() {
    // Made at the first call, even when several threads come at once; the returned reference stays
    // good afterwards.
    static const std::string agent = [] {
        utsname system{};
        return userAgent(MarblethCore::BuildInfo::main(), ::uname(&system) == 0 ? system.machine : "unknown");
    }();
    return agent;
}

std::string CurlTransport::userAgent(const MarblethCore::BuildInfo& build, std::string_view machine) {
    // Version "1.4" on "x86_64" gives "Rillvane/1.4 (X11; Linux x86_64)".
    return "Rillvane/" + build.text("version").value_or("0") + " (X11; Linux " + std::string(machine) + ")";
}

} // namespace RillvaneLinux
