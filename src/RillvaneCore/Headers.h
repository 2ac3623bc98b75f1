#pragma once

#include "System/Date.h"
#include "System/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Readers of the HTTP response header values that decide a download's name, size, resumability and retry timing.
// Each takes the value as the server sent it and answers absent when it does not fit; none of them throws.
namespace RillvaneCore {

// The file name a server proposes in Content-Disposition.
namespace ContentDisposition {

struct Parameter {
    std::string name; // as written, case kept
    std::string value;
    friend bool operator==(const Parameter&, const Parameter&) = default;
};

// The name and value pairs after the disposition type, in order.
std::vector<Parameter> parameters(std::string_view value);
// An extended value, charset'language'encoded-text, in UTF-8 or ISO-8859-1; absent for any other charset or for
// escapes that do not decode.
std::optional<std::string> decodeExtended(std::string_view value);
// The proposed file name, unchanged ("filename*" wins over "filename"); absent when there is none or it is empty.
std::optional<std::string> fileName(std::string_view value);

} // namespace ContentDisposition

// The byte range of a partial answer: first and last byte, both inclusive, and the file's size when known.
struct ContentRange {
    std::int64_t first;
    std::int64_t last;
    std::optional<std::int64_t> total; // absent for "*"

    // The fields as given, unchecked.
    constexpr ContentRange(std::int64_t first, std::int64_t last, std::optional<std::int64_t> total = std::nullopt)
        : first(first), last(last), total(total) {}

    // "bytes first-last/total" with 0 <= first <= last < total; absent for anything else.
    static std::optional<ContentRange> parse(std::string_view value);
    // The total of the unsatisfied-range form "bytes */total" that a 416 answer carries.
    static std::optional<std::int64_t> unsatisfiedTotal(std::string_view value);

    friend bool operator==(const ContentRange&, const ContentRange&) = default;
};

namespace RetryAfter {

// Every delay given is shorter than this many seconds, so its milliseconds fit a signed 64-bit timer; a longer one
// (an infinite one included) is no usable delay.
inline constexpr double maximumDelay = 0x1p63 / 1000.0;

// Seconds to wait, never below 0, from a number of seconds or an HTTP date (compared with `now`); absent when the
// value is neither, or is a delay of `maximumDelay` or more.
std::optional<double> delay(std::string_view value, System::Date now);

} // namespace RetryAfter

// What ties a partial file to the server's copy of the file: the ETag and Last-Modified values exactly as sent.
struct Validators {
    std::optional<std::string> etag; // quotes and any weak prefix "W/" included
    std::optional<std::string> lastModified;

    // The value to send as If-Range: a strong entity tag, else the Last-Modified value.
    std::optional<std::string> ifRange() const;
    bool isEmpty() const { return !etag && !lastModified; }
    // True when the two identify different versions of the file: the entity tags decide when both sides have one,
    // else the Last-Modified values when both sides have one. Symmetric.
    bool differ(const Validators& from) const;

    // {"etag": …, "lastModified": …}, each key only when present.
    System::Json::Value toJson() const;
    // Throws System::DecodingError for a value that is not a string.
    static Validators fromJson(const System::Json::Value& value);

    friend bool operator==(const Validators&, const Validators&) = default;
};

} // namespace RillvaneCore
