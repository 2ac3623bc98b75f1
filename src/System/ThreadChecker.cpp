/*
 * Reports a call made on the wrong thread to stderr, with the current thread's name, and aborts.
 */
#include "System/ThreadChecker.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

namespace System {

void calledOnWrongThread(const std::source_location& where, std::string_view expected) {
    std::array<char, 16> name{};
    if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0) {
        name = {'?'};
    }
    // `expected` is a view with no promised NUL at its end, so its length is passed as the
    // precision.
    std::fprintf(stderr, "%s:%u: %s was called on thread \"%s\", not on %.*s\n", where.file_name(),
                 static_cast<unsigned>(where.line()), where.function_name(), name.data(),
                 static_cast<int>(expected.size()), expected.data());
    std::fflush(stderr);
    std::abort();
}

} // namespace System
