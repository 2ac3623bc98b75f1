#include "System/Json.h"

#include <limits>

namespace System::Json {
namespace {

std::string kindName(const Value& value) {
    switch (value.type()) {
    case Value::value_t::null:
        return "null";
    case Value::value_t::object:
        return "a dictionary";
    case Value::value_t::array:
        return "an array";
    case Value::value_t::string:
        return "a string";
    case Value::value_t::boolean:
        return "a bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
        return "an integer";
    case Value::value_t::number_float:
        return "a number";
    default:
        return "an unsupported value";
    }
}

[[noreturn]] void mismatch(std::string_view expected, std::string_view what, const Value& found) {
    if (found.is_null()) {
        throw DecodingError("Expected " + std::string(expected) + " value for " + std::string(what) +
                                " but found null instead.",
                            std::string(what), std::string(expected), "null");
    }
    throw DecodingError("Expected to decode " + std::string(expected) + " for " + std::string(what) + " but found " +
                            kindName(found) + " instead.",
                        std::string(what), std::string(expected), kindName(found));
}

std::string keyName(std::string_view key) {
    return "\"" + std::string(key) + "\"";
}

} // namespace

Value parse(std::string_view text) {
    // A raw NUL is never valid JSON, but the parser would take it as the end of the input.
    if (text.find('\0') != std::string_view::npos) {
        throw DecodingError("The given data was not valid JSON.");
    }
    try {
        return Value::parse(text.begin(), text.end());
    } catch (const Value::exception&) {
        throw DecodingError("The given data was not valid JSON.");
    }
}

Value parseItems(std::string_view text, std::string_view key, const std::function<void(Value&&)>& item,
                 const std::function<void()>& restart) {
    if (text.find('\0') != std::string_view::npos) {
        throw DecodingError("The given data was not valid JSON.");
    }
    // Depth 1 holds the top-level object's keys and values, depth 2 the items of its arrays.
    bool keyed = false;  // the last key read at depth 1 is `key`
    bool inside = false; // within the array under `key`
    const Value::parser_callback_t callback = [&](int depth, Value::parse_event_t event, Value& parsed) {
        using Event = Value::parse_event_t;
        if (depth == 1) {
            if (event == Event::key) {
                keyed = parsed.is_string() && parsed.get_ref<const std::string&>() == key;
            } else if (event == Event::array_start) {
                inside = keyed;
                if (inside) {
                    restart();
                }
            } else if (event == Event::array_end || event == Event::object_start) {
                inside = false;
            }
            return true;
        }
        if (depth == 2 && inside &&
            (event == Event::object_end || event == Event::array_end || event == Event::value)) {
            item(std::move(parsed));
            return false; // not kept in the array
        }
        return true;
    };
    try {
        return Value::parse(text.begin(), text.end(), callback);
    } catch (const Value::exception&) {
        throw DecodingError("The given data was not valid JSON.");
    }
}

std::string dump(const Value& value, int indent) {
    return value.dump(indent, ' ', false, Value::error_handler_t::replace);
}

const Value& asObject(const Value& value, std::string_view what) {
    if (!value.is_object()) {
        mismatch("Dictionary", what, value);
    }
    return value;
}

const Value& asArray(const Value& value, std::string_view what) {
    if (!value.is_array()) {
        mismatch("Array", what, value);
    }
    return value;
}

std::int64_t asInt64(const Value& value, std::string_view what) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(unsignedValue);
        }
        throw DecodingError("Number " + std::to_string(unsignedValue) + " for " + std::string(what) +
                            " does not fit in Int64.");
    }
    mismatch("Int64", what, value);
}

double asDouble(const Value& value, std::string_view what) {
    if (!value.is_number()) {
        mismatch("Double", what, value);
    }
    return value.get<double>();
}

bool asBool(const Value& value, std::string_view what) {
    if (!value.is_boolean()) {
        mismatch("Bool", what, value);
    }
    return value.get<bool>();
}

const std::string& asString(const Value& value, std::string_view what) {
    if (!value.is_string()) {
        mismatch("String", what, value);
    }
    return value.get_ref<const std::string&>();
}

const Value* member(const Value& object, std::string_view key) {
    asObject(object);
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

const Value& require(const Value& object, std::string_view key) {
    asObject(object);
    auto found = object.find(key);
    if (found == object.end()) {
        throw DecodingError("No value associated with key " + keyName(key) + ".");
    }
    return *found;
}

std::int64_t requireInt64(const Value& object, std::string_view key) {
    return asInt64(require(object, key), keyName(key));
}

bool requireBool(const Value& object, std::string_view key) {
    return asBool(require(object, key), keyName(key));
}

const std::string& requireString(const Value& object, std::string_view key) {
    return asString(require(object, key), keyName(key));
}

const Value& requireArray(const Value& object, std::string_view key) {
    return asArray(require(object, key), keyName(key));
}

std::optional<std::int64_t> optionalInt64(const Value& object, std::string_view key) {
    const Value* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    return asInt64(*value, keyName(key));
}

std::optional<double> optionalDouble(const Value& object, std::string_view key) {
    const Value* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    return asDouble(*value, keyName(key));
}

std::optional<bool> optionalBool(const Value& object, std::string_view key) {
    const Value* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    return asBool(*value, keyName(key));
}

std::optional<std::string> optionalString(const Value& object, std::string_view key) {
    const Value* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    return asString(*value, keyName(key));
}

namespace {

Date decodeIso(const Value& value) {
    const std::string& text = asString(value, "date");
    auto date = Dates::parseIso8601(text);
    if (!date) {
        throw DecodingError("Expected date string to be ISO8601-formatted.");
    }
    return *date;
}

} // namespace

DateCoding DateCoding::iso8601() {
    return {[](Date date) { return Value(Dates::iso8601(date)); }, decodeIso};
}

DateCoding DateCoding::iso8601Milliseconds() {
    return {[](Date date) { return Value(Dates::iso8601Milliseconds(date)); }, decodeIso};
}

} // namespace System::Json
