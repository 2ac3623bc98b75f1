/*
 * Builds bounded text in caller-sized storage and streams JSON through a fixed buffer to a
 * descriptor. Each JSON value first passes through separate(), which decides on a comma from the
 * open containers and a pending member name; its characters then go one by one through put(),
 * which flushes when the buffer is full. start() must come before any output, and a last flush()
 * after it, since newline() and the closing brackets leave their bytes in the buffer. Both halves
 * share the digit conversion, which yields digits in reverse.
 */
#include "MarblethCore/SignalSafeWriter.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace MarblethCore {
namespace {

// The length of the valid UTF-8 sequence of two to four bytes at `text`, or 0.
std::size_t validSequence(const char* text, std::size_t available) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only start overlong forms of ASCII, and F5 and above lie past U+10FFFF, so
    // they end in the last branch together with stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The length test comes first so that byte(1) is not read past the end. ED A0 80, a surrogate,
    // stops here: A0 is above the 9F allowed after ED.
    if (available < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// The decimal digits of `value`, at least `width` of them, last digit first; returns how many.
int reversedDigits(std::uint64_t value, int width, char (&digits)[24]) {
    int count = 0;
    // Runs at least once, so that 0 gives one digit.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    // A 64-bit value has at most 20 digits, so only the padding can reach the array's end; a
    // larger width is capped at 24. 42 with width 4 becomes 2, 4, 0, 0, which callers copy
    // backwards as 0042.
    while (count < width && count < 24) {
        digits[count++] = '0';
    }
    return count;
}

} // namespace

void BoundedText::clear() {
    size_ = 0;
    storage_[0] = '\0';
}

bool BoundedText::assign(std::string_view text) {
    clear();
    return append(text);
}

void BoundedText::assignCut(std::string_view text) {
    std::size_t length = text.size();
    if (!fits(text)) {
        length = storage_.size() - 1;
        // text[length] is the first byte left out; while it is a continuation byte, the cut would
        // split a character. With 4 bytes of storage, "abéd" starts at length 3, finds the second
        // byte of é there, steps back to 2 and keeps "ab".
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    assign(text.substr(0, length));
}

bool BoundedText::append(std::string_view text) {
    // Equality is refused too, because the NUL needs a byte: with 8 bytes of storage and 5 used, 2
    // more fit and 3 don't.
    if (size_ + text.size() >= storage_.size()) {
        return false;
    }
    std::memcpy(storage_.data() + size_, text.data(), text.size());
    size_ += text.size();
    storage_[size_] = '\0';
    return true;
}

bool BoundedText::appendNumber(std::uint64_t value, int width) {
    char digits[24];
    int count = reversedDigits(value, width, digits);
    if (size_ + static_cast<std::size_t>(count) >= storage_.size()) {
        return false;
    }
    while (count > 0) {
        storage_[size_++] = digits[--count];
    }
    storage_[size_] = '\0';
    return true;
}

bool BoundedText::appendInteger(std::int64_t value) {
    if (value >= 0) {
        return appendNumber(static_cast<std::uint64_t>(value));
    }
    // The magnitude without overflow, for the lowest value too.
    const std::size_t before = size_;
    // For the lowest value, -(value + 1) is 9223372036854775807, and the 1 is added back only once
    // it is unsigned.
    if (append("-") && appendNumber(static_cast<std::uint64_t>(-(value + 1)) + 1)) {
        return true;
    }
    // The minus sign may have fitted where the digits didn't, so it is taken back to leave the
    // text as it was.
    size_ = before;
    storage_[size_] = '\0';
    return false;
}

bool BoundedText::appendHex(std::uint64_t value) {
    // Sixteen digits of four bits each cover all 64 bits.
    char digits[16];
    int count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    if (size_ + 2 + static_cast<std::size_t>(count) >= storage_.size()) {
        return false;
    }
    storage_[size_++] = '0';
    storage_[size_++] = 'x';
    while (count > 0) {
        storage_[size_++] = digits[--count];
    }
    storage_[size_] = '\0';
    return true;
}

void SignalSafeWriter::start(int fd) {
    fd_ = fd;
    used_ = 0;
    depth_ = 0;
    afterKey_ = false;
}

void SignalSafeWriter::flush() {
    std::size_t done = 0;
    while (done < used_ && fd_ >= 0) {
        ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0 ends the loop as well, which could otherwise spin without progress.
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Unwritten bytes are dropped after a failure too: put() relies on finding room after a flush.
    used_ = 0;
}

void SignalSafeWriter::beginObject() {
    open('{');
}

void SignalSafeWriter::endObject() {
    close('}');
}

void SignalSafeWriter::beginArray() {
    open('[');
}

void SignalSafeWriter::endArray() {
    close(']');
}

void SignalSafeWriter::key(std::string_view name) {
    string(name);
    put(':');
    // Set only after string(), whose own separate() would use the flag up.
    afterKey_ = true;
}

void SignalSafeWriter::string(std::string_view text) {
    separate();
    put('"');
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            escaped(static_cast<char>(byte));
            ++i;
            continue;
        }
        std::size_t length = validSequence(text.data() + i, text.size() - i);
        if (length == 0) {
            raw("\xEF\xBF\xBD");
            // Skips just one byte, so that the next is judged afresh: E2 followed by "A" gives
            // U+FFFD and then "A".
            ++i;
        } else {
            raw(text.substr(i, length));
            i += length;
        }
    }
    put('"');
}

void SignalSafeWriter::string(const char* text) {
    string(std::string_view(text, std::strlen(text)));
}

void SignalSafeWriter::integer(std::int64_t value) {
    if (value < 0) {
        // Only the negative branch separates here; unsignedInteger() does it for the rest, and a
        // second call would add a stray comma.
        separate();
        put('-');
        // The magnitude without overflow, for the lowest value too.
        char digits[24];
        int count = reversedDigits(static_cast<std::uint64_t>(-(value + 1)) + 1, 1, digits);
        while (count > 0) {
            put(digits[--count]);
        }
        return;
    }
    unsignedInteger(static_cast<std::uint64_t>(value));
}

void SignalSafeWriter::unsignedInteger(std::uint64_t value) {
    separate();
    char digits[24];
    int count = reversedDigits(value, 1, digits);
    while (count > 0) {
        put(digits[--count]);
    }
}

void SignalSafeWriter::boolean(bool value) {
    separate();
    raw(value ? "true" : "false");
}

void SignalSafeWriter::newline() {
    put('\n');
    depth_ = 0;
    afterKey_ = false;
}

void SignalSafeWriter::raw(std::string_view text) {
    for (char c : text) {
        put(c);
    }
}

void SignalSafeWriter::put(char c) {
    if (used_ == buffer_.size()) {
        flush();
    }
    buffer_[used_++] = c;
}

// Before a value: nothing after a member's name; a comma before every element but the first of a container.
void SignalSafeWriter::separate() {
    // The flag serves one value only. In {"a":1,"b":2} it spares the 1 a comma, and the name "b"
    // then gets one because first_ is already false.
    if (std::exchange(afterKey_, false)) {
        return;
    }
    if (depth_ > 0 && depth_ <= maxDepth) {
        if (!std::exchange(first_[depth_ - 1], false)) {
            put(',');
        }
    }
}

void SignalSafeWriter::open(char bracket) {
    // The container is itself a value of its parent, so this must run before depth_ grows.
    separate();
    put(bracket);
    if (depth_ < maxDepth) {
        first_[depth_] = true;
    }
    // Counted even beyond maxDepth, so that each close() still matches its open() and commas
    // resume at the right level.
    ++depth_;
}

void SignalSafeWriter::close(char bracket) {
    put(bracket);
    // An unmatched close must not wrap the unsigned depth.
    if (depth_ > 0) {
        --depth_;
    }
}

void SignalSafeWriter::escaped(char c) {
    switch (c) {
    case '"':
        raw("\\\"");
        return;
    case '\\':
        raw("\\\\");
        return;
    case '\n':
        raw("\\n");
        return;
    case '\r':
        raw("\\r");
        return;
    case '\t':
        raw("\\t");
        return;
    default:
        break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
        raw("\\u00");
        put("0123456789abcdef"[(c >> 4) & 0xF]);
        put("0123456789abcdef"[c & 0xF]);
        return;
    }
    put(c);
}

} // namespace MarblethCore
