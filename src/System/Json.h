#pragma once

#include "System/Date.h"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace System {

// Reading stored data failed; the message says what was wrong. A value of the wrong kind also tells, apart, what it
// was read for (a key in quotes, or a word such as "value"), the kind expected ("Int64", "String", "Bool",
// "Double", "Array", "Dictionary") and the kind found ("a string", "null", …), so a reader can word it for people.
struct DecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
    DecodingError(const std::string& message, std::string subject, std::string expected, std::string found)
        : std::runtime_error(message), subject(std::move(subject)), expected(std::move(expected)),
          found(std::move(found)) {}

    std::string subject;
    std::string expected; // empty unless a value was of the wrong kind
    std::string found;
};

// Strict JSON reading over nlohmann::json, which would otherwise coerce kinds: every accessor checks the kind itself.
// An integer must be a JSON integer within the signed 64-bit range (5.0, "5" and 2^63 all fail).
// Required accessors throw DecodingError for a missing key, null or a wrong kind; optional ones give absent for a
// missing key or null and throw for a wrong kind.
namespace Json {

using Value = nlohmann::json;

// Parses a whole JSON text; throws DecodingError for anything that is not valid JSON.
Value parse(std::string_view text);
// Parses a whole JSON text as `parse` does, except that each item of the array under `key` in the top-level object
// goes to `item` as soon as it is read, and the array in the value returned is left empty: a long list is never held
// as a tree. A later array under the same key starts again (the last one counts, as for `parse`): `restart` runs
// first. Throws DecodingError for text that is not valid JSON; what `item` throws goes through.
Value parseItems(std::string_view text, std::string_view key, const std::function<void(Value&&)>& item,
                 const std::function<void()>& restart);
// Compact (indent < 0) or indented text; invalid UTF-8 in strings is replaced, never thrown.
std::string dump(const Value& value, int indent = -1);

// The value as a kind, throwing DecodingError naming `what` when it is not.
const Value& asObject(const Value& value, std::string_view what = "value");
const Value& asArray(const Value& value, std::string_view what = "value");
std::int64_t asInt64(const Value& value, std::string_view what = "value");
double asDouble(const Value& value, std::string_view what = "value"); // any JSON number
bool asBool(const Value& value, std::string_view what = "value");
const std::string& asString(const Value& value, std::string_view what = "value");
// A case stored as its raw value: what `fromRawValue` (absent for text that names no case) makes of the string.
// Throws DecodingError naming `what` for a value of another kind, "unknown <what>" for text that names no case.
template <typename FromRawValue> auto asCase(const Value& value, std::string_view what, FromRawValue fromRawValue) {
    if (auto found = std::invoke(fromRawValue, asString(value, what))) {
        return *found;
    }
    throw DecodingError("unknown " + std::string(what));
}

// The member under `key` of an object (`object` must be one), or nullptr when missing or null.
const Value* member(const Value& object, std::string_view key);
const Value& require(const Value& object, std::string_view key);

std::int64_t requireInt64(const Value& object, std::string_view key);
bool requireBool(const Value& object, std::string_view key);
const std::string& requireString(const Value& object, std::string_view key);
const Value& requireArray(const Value& object, std::string_view key);

std::optional<std::int64_t> optionalInt64(const Value& object, std::string_view key);
std::optional<double> optionalDouble(const Value& object, std::string_view key);
std::optional<bool> optionalBool(const Value& object, std::string_view key);
std::optional<std::string> optionalString(const Value& object, std::string_view key);

// How dates are written and read: the encoder in use chooses the form.
struct DateCoding {
    std::function<Value(Date)> encode;
    std::function<Date(const Value&)> decode; // throws DecodingError

    // Whole-second ISO 8601 text ("2026-12-19T02:54:44Z"); reading also takes fractions and offsets.
    static DateCoding iso8601();
    // ISO 8601 text with milliseconds, so a date survives writing and reading exactly.
    static DateCoding iso8601Milliseconds();
};

} // namespace Json
} // namespace System
