#pragma once

#include "RillvaneEngine/Transfer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace RillvaneLinux {

// What a final answer's head promises of its body, read before the engine sees the head: how the body is framed
// (RFC 9112 §6.3) and how many bytes it may hold. A body is framed by its chunks when a transfer coding is named,
// and a Content-Length beside it is then no length: it is left out of the fields the engine reads, so that it
// never becomes the file's size. A 206's body holds the span its Content-Range names and no more. Pure.
class BodyBounds {
public:
    using Fields = RillvaneEngine::TransferResponse::Fields;

    // Why a head can't be used: the user's sentence, whether waiting can't mend it, and what the log says.
    struct Fault {
        std::string sentence;
        std::string detail;
        bool lasting = true;
        friend bool operator==(const Fault&, const Fault&) = default;
    };

    // Reads the head of a final answer with `status` and its fields as they came. A fault when the body's framing
    // can't be trusted: a Content-Length that is no decimal count of bytes (negative, not a number, past 2^63 - 1)
    // or several that differ, or a transfer coding other than a single "chunked" ("identity" counts as none), as
    // the body's bytes would not be the file's.
    static std::variant<BodyBounds, Fault> read(int status, const Fields& fields);

    // The fields for the engine: as they came, less the Content-Length of a chunked body.
    const Fields& fields() const { return fields_; }
    // Whether the body is framed by chunks.
    bool chunked() const { return chunked_; }
    // The most bytes the body may hold: a 206's span, else (or when smaller) its Content-Length; absent when the
    // body runs to its last chunk or to the end of the connection.
    const std::optional<std::int64_t>& limit() const { return limit_; }
    // How many bytes of a chunk of `size` that follows `received` bytes of the body lie within the limit; fewer
    // than `size` means the body runs past what its head promised.
    std::size_t within(std::int64_t received, std::size_t size) const { return fitting(limit_, received, size); }
    // How many of `size` bytes at `at` lie before `end`; all of them without an end.
    static std::size_t fitting(std::optional<std::int64_t> end, std::int64_t at, std::size_t size);

private:
    Fields fields_;
    bool chunked_ = false;
    std::optional<std::int64_t> limit_;
};

} // namespace RillvaneLinux
