/*
 * Hands thread names to pthread_setname_np, for the calling thread or for a std::thread through
 * its native handle.
 */
#include "System/ThreadName.h"

#include <pthread.h>

namespace System {

void nameThisThread(ThreadName name) {
    pthread_setname_np(pthread_self(), name.c_str());
}

void nameThread(std::thread& thread, ThreadName name) {
    pthread_setname_np(thread.native_handle(), name.c_str());
}

} // namespace System
