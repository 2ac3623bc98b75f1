#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Text and JSON output for a fatal-signal handler: nothing here allocates, locks or calls the C library beyond
// write(2), so it works in a process whose heap or locks may be broken.
namespace MarblethCore {

// Text built in storage that is never reallocated, always followed by a NUL. Appending what doesn't fit appends
// nothing and returns false.
class BoundedText {
public:
    BoundedText(const BoundedText&) = delete;
    BoundedText& operator=(const BoundedText&) = delete;

    bool fits(std::string_view text) const { return text.size() < storage_.size(); }
    void clear();
    // Replaces the text; false, leaving it empty, when `text` doesn't fit.
    bool assign(std::string_view text);
    // Replaces the text with as much of `text` as fits, cut at a character boundary.
    void assignCut(std::string_view text);
    bool append(std::string_view text);
    // `value` in decimal with at least `width` digits (leading zeros).
    bool appendNumber(std::uint64_t value, int width = 1);
    // `value` in decimal, with a minus sign when negative.
    bool appendInteger(std::int64_t value);
    // `value` as "0x" and lower-case hexadecimal digits without leading zeros.
    bool appendHex(std::uint64_t value);

    const char* c_str() const { return storage_.data(); }
    std::string_view view() const { return {storage_.data(), size_}; }

protected:
    explicit BoundedText(std::span<char> storage) : storage_(storage) { storage_[0] = '\0'; }
    ~BoundedText() = default;

private:
    std::span<char> storage_;
    std::size_t size_ = 0;
};

namespace Detail {
template <std::size_t Capacity> struct TextStorage { std::array<char, Capacity> characters{}; };
} // namespace Detail

// A BoundedText of `Capacity` bytes (the NUL included) inside the object, fit for static storage that is never
// destroyed.
template <std::size_t Capacity> class FixedText final : private Detail::TextStorage<Capacity>, public BoundedText {
    static_assert(Capacity > 0);

public:
    FixedText() : BoundedText(this->characters) {}
};

// JSON written through a fixed buffer to a descriptor. Members and elements get their commas by themselves; strings
// are escaped and every byte that is not part of valid UTF-8 becomes U+FFFD, so the output always parses. Nesting
// goes at most `maxDepth` deep; deeper containers are not tracked for commas.
class SignalSafeWriter {
public:
    static constexpr std::size_t maxDepth = 16;

    // Starts writing to `fd` (not owned) with nothing buffered and no container open.
    void start(int fd);
    // Writes out what is buffered; retries on EINTR, gives up when the descriptor fails.
    void flush();

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // A member's name; its value comes next.
    void key(std::string_view name);
    void string(std::string_view text);
    void string(const char* text);
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    void boolean(bool value);
    // Ends a line; the next value starts a new top-level JSON text.
    void newline();

private:
    void raw(std::string_view text);
    void put(char c);
    void separate();
    void open(char bracket);
    void close(char bracket);
    void escaped(char c);

    int fd_ = -1;
    std::array<char, 4096> buffer_{};
    std::size_t used_ = 0;
    std::array<bool, maxDepth> first_{}; // per open container: nothing written in it yet
    std::size_t depth_ = 0;
    bool afterKey_ = false;
};

} // namespace MarblethCore
