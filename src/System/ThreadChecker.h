#pragma once

#include <source_location>
#include <string_view>
#include <thread>

namespace System {

// Whether this build checks which thread calls what: debug builds do, release builds (NDEBUG) compile the checks
// away.
#ifdef NDEBUG
inline constexpr bool checksThreads = false;
#else
inline constexpr bool checksThreads = true;
#endif

// Ends the process with a message naming the function at `where` and the thread it should have run on.
[[noreturn]] void calledOnWrongThread(const std::source_location& where, std::string_view expected);

// The thread that made the object holding it: everything single-threaded (the engine, the settings store, a list of
// subscribers) checks with one line at the top of each entry point that it is called there, in debug builds.
class ThreadChecker {
public:
    ThreadChecker() = default;

    bool isCurrent() const { return std::this_thread::get_id() == owner_; }
    void check(const std::source_location& where = std::source_location::current()) const {
        if constexpr (checksThreads) {
            if (!isCurrent()) {
                calledOnWrongThread(where, "the thread that made it");
            }
        }
    }

private:
    std::thread::id owner_ = std::this_thread::get_id();
};

} // namespace System
