// Preloaded into the application, makes one host name resolve slowly, as on a slow or dead name server: a lookup
// of the name in DRILL_SLOW_HOST waits DRILL_SLOW_SECONDS seconds and then answers 127.0.0.1 (the rest of the
// lookup's request, its port and hints, as asked). With DRILL_LOOKUP_LOG naming a file, each such lookup also adds
// a line to it as it begins. Every other lookup passes straight through.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

struct Stall {
    std::string host;
    double seconds = 0;
    std::string log; // where each lookup of the host is told, if anywhere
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
        if (const char* log = std::getenv("DRILL_LOOKUP_LOG"); log != nullptr) {
            made.log = log;
        }
        return made;
    }();
    return read;
}

// One line for one lookup, appended whole, whichever thread looks up.
void tell(const Stall& rules, const char* node) {
    if (rules.log.empty()) {
        return;
    }
    const int file = ::open(rules.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file < 0) {
        return;
    }
    const std::string line = std::string(node) + "\n";
    (void)!::write(file, line.data(), line.size());
    ::close(file);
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
        tell(rules, node);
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
