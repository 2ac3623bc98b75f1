#include "System/Descriptor.h"

#include <cerrno>
#include <unistd.h>

namespace System {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

int Descriptor::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

int Descriptor::close() {
    if (fd_ < 0) {
        return 0;
    }
    // Linux frees the descriptor even when close fails, so it is never closed twice (EINTR included).
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
}

} // namespace System
