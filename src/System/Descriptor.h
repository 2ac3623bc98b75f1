#pragma once

// Owns one file descriptor and closes it when it goes.
namespace System {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release();
    // Closes now and gives the close call's error number (0 when it worked or nothing was open), which a
    // destructor would have to swallow.
    int close();

private:
    int fd_ = -1;
};

} // namespace System
