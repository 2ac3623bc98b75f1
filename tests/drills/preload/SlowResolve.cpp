// Preloaded into the application, makes one host name resolve slowly, as on a slow or dead name server: a lookup
// of the name in DRILL_SLOW_HOST waits DRILL_SLOW_SECONDS seconds and then answers 127.0.0.1 (the rest of the
// lookup's request, its port and hints, as asked). Every other lookup passes straight through.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace {

struct Stall {
    std::string host;
    double seconds = 0;
    bool active = false;
};

const Stall& stall() {
    static const Stall read = [] {
        Stall made;
        const char* host = std::getenv("DRILL_SLOW_HOST");
        const char* seconds = std::getenv("DRILL_SLOW_SECONDS");
        if (host != nullptr && *host != '\0' && seconds != nullptr) {
            made.host = host;
            made.seconds = std::atof(seconds);
            made.active = true;
        }
        return made;
    }();
    return read;
}

using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

Lookup realLookup() {
    static const Lookup found = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return found;
}

} // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    const Stall& rules = stall();
    if (rules.active && node != nullptr && rules.host == node) {
        std::this_thread::sleep_for(std::chrono::duration<double>(rules.seconds));
        addrinfo loopback{};
        if (hints != nullptr) {
            loopback = *hints;
        }
        loopback.ai_family = AF_INET;
        loopback.ai_flags |= AI_NUMERICHOST;
        return realLookup()("127.0.0.1", service, &loopback, result);
    }
    return realLookup()(node, service, hints, result);
}
