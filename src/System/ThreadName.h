#pragma once

#include <cstddef>
#include <string_view>
#include <thread>

namespace System {

// A thread's name as the system shows it (ps, top, gdb, crash and hang reports). Linux keeps 15 bytes of a name, so
// a longer one, which would be cut into the same text as another (two names sharing their first 15 bytes), does
// not compile.
class ThreadName {
public:
    static constexpr std::size_t maxLength = 15;

    template <std::size_t size> consteval ThreadName(const char (&text)[size]) : text_(text, size - 1) {
        if (size < 2 || size - 1 > maxLength) {
            throw "a thread name has 1 to 15 bytes"; // not a constant expression: the build fails here
        }
    }

    constexpr std::string_view text() const { return text_; }
    // NUL-terminated, since it comes from a literal.
    constexpr const char* c_str() const { return text_.data(); }

private:
    std::string_view text_;
};

// Names the calling thread.
void nameThisThread(ThreadName name);
// Names a thread that has started.
void nameThread(std::thread& thread, ThreadName name);

} // namespace System
