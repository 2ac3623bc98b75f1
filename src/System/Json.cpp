/*
 * Turns JSON text into value trees and takes typed values out of them, reporting bad text and
 * wrong kinds as DecodingError. Text enters through `parse`, which builds the whole tree, or
 * `parseItems`, which feeds parser events to an ItemReader that hands out one array's items
 * singly. Reading a member then takes two steps: `require` or `member` finds it, and an `as...`
 * function checks its kind, with the quoted key as the subject of any error. References and
 * pointers returned by the accessors point into the value passed in, so it must outlive them.
 */
#include "System/Json.h"

#include <limits>
#include <optional>
#include <utility>

namespace System::Json {
namespace {

// The library keeps signed and unsigned integers as separate types; both get one wording, so 5 and
// -5 are reported alike.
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

// Never returning is part of the contract: `asInt64` ends with this call and has no return after
// it. Null gets its own sentence, but both forms fill in subject, expected and found.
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
        // The library's own exception is replaced here, so callers have a single error type to
        // catch.
        return Value::parse(text.begin(), text.end());
    } catch (const Value::exception&) {
        throw DecodingError("The given data was not valid JSON.");
    }
}

namespace {

// Reads a JSON text as events, building the document as the plain parser does except that each item of the array
// under `key` in the top-level object is built on its own and handed on as soon as it ends. (The parser's own
// callback form looks through a structure's parent for a value to drop at the end of each of its members, so a
// record of a million pieces took minutes; each event here costs the same however long its array.)
class ItemReader {
public:
    using Builder = nlohmann::detail::json_sax_dom_parser<Value>;

    // The key is a view and both callbacks are references, so they must outlive the reader.
    // `outer_` keeps a reference to `document_`, so a reader must stay where it was built: a moved
    // one would still write into the old document.
    ItemReader(std::string_view key, const std::function<void(Value&&)>& item, const std::function<void()>& restart)
        : key_(key), item_(item), restart_(restart), outer_(document_) {}

    // Empties the reader, so it is called once, after the whole text has been read.
    Value take() { return std::move(document_); }

    // Each scalar event makes the same choice: a direct item of the array goes straight to the
    // callback, and anything else goes to the builder now in use. Returning true tells the parser
    // to go on.
    bool null() { return atItem() ? item(nullptr) : builder().null(); }
    bool boolean(bool value) { return atItem() ? item(value) : builder().boolean(value); }
    bool number_integer(Value::number_integer_t value) {
        return atItem() ? item(value) : builder().number_integer(value);
    }
    bool number_unsigned(Value::number_unsigned_t value) {
        return atItem() ? item(value) : builder().number_unsigned(value);
    }
    bool number_float(Value::number_float_t value, const Value::string_t& text) {
        return atItem() ? item(value) : builder().number_float(value, text);
    }
    bool string(Value::string_t& value) { return atItem() ? item(std::move(value)) : builder().string(value); }
    bool binary(Value::binary_t& value) {
        return atItem() ? item(Value::binary(std::move(value))) : builder().binary(value);
    }

    bool start_object(std::size_t length) {
        return open([&](Builder& builder) { return builder.start_object(length); });
    }
    bool start_array(std::size_t length) {
        // Depth 1 means the array is a direct member of the top-level structure. The flag is set
        // before `open` raises the depth to 2, so the array itself still goes to the document,
        // where it stays empty, and only the values inside it count as items. `restart_` runs for
        // the first such array too.
        if (!inner_ && depth_ == 1) {
            inside_ = keyed_;
            if (inside_) {
                restart_();
            }
        }
        return open([&](Builder& builder) { return builder.start_array(length); });
    }
    bool key(Value::string_t& name) {
        // Only top-level keys count: the same name deeper in the document or inside an item leaves
        // the flag alone.
        if (!inner_ && depth_ == 1) {
            keyed_ = name == key_;
        }
        return builder().key(name);
    }
    bool end_object() {
        return close([](Builder& builder) { return builder.end_object(); });
    }
    bool end_array() {
        return close([](Builder& builder) { return builder.end_array(); });
    }
    // Throws instead of returning false, so a half-built document can't be taken as a result.
    // DecodingError is not a library exception, so the handler in `parseItems` lets it pass.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        throw DecodingError("The given data was not valid JSON.");
    }

private:
    // Within the array under the key, directly: each value there is an item.
    bool atItem() const { return !inner_ && inside_ && depth_ == 2; }
    Builder& builder() { return inner_ ? inner_->builder : outer_; }

    // A scalar item, handed on at once.
    template <class Scalar> bool item(Scalar&& value) {
        item_(Value(std::forward<Scalar>(value)));
        return true;
    }
    // An item that is an object or array gets its own builder before the start event is sent, so
    // it becomes the root of a new value. For {"a":[{"b":1}]} read with key "a", the inner object
    // opens at depth 2, taking `depth_` to 3 and the item's own depth to 1.
    template <class Start> bool open(Start&& start) {
        if (atItem()) {
            inner_.emplace();
        }
        ++depth_;
        if (inner_) {
            ++inner_->depth;
        }
        return start(builder());
    }
    template <class End> bool close(End&& end) {
        // The end event must reach the item's builder before the counts drop, as reaching 0
        // destroys that builder.
        const bool going = end(builder());
        --depth_;
        if (inner_ && --inner_->depth == 0) {
            // Moved out first, because the reset destroys the value with its builder. After the
            // reset, events go to the document again.
            Value done = std::move(inner_->value);
            inner_.reset();
            item_(std::move(done));
        } else if (!inner_ && depth_ == 1) {
            // Back at depth 1, a member of the top-level structure has just ended, so the
            // following values are no longer items.
            inside_ = false;
        }
        return going;
    }

    // One item being built, and how many of its structures are open.
    struct Inner {
        // The builder refers to `value` beside it, so an Inner is built in place by `emplace` and
        // never moved.
        Inner() : builder(value) {}
        Value value;
        Builder builder;
        int depth = 0;
    };

    std::string_view key_;
    const std::function<void(Value&&)>& item_;
    const std::function<void()>& restart_;
    Value document_;
    Builder outer_;
    std::optional<Inner> inner_;
    int depth_ = 0;       // the structures open in the document, the item's too
    bool keyed_ = false;  // the last key read in the top-level object is `key`
    bool inside_ = false; // within the array under `key`
};

} // namespace

// With key "a", {"a":[1,{"b":2}],"c":3} calls `restart`, then `item` with 1 and with {"b":2}, and
// returns {"a":[],"c":3}. Items go out before the rest of the text is checked, so a caller may
// already have received some when this throws and must be ready to discard them.
Value parseItems(std::string_view text, std::string_view key, const std::function<void(Value&&)>& item,
                 const std::function<void()>& restart) {
    if (text.find('\0') != std::string_view::npos) {
        throw DecodingError("The given data was not valid JSON.");
    }
    ItemReader reader(key, item, restart);
    try {
        Value::sax_parse(text.begin(), text.end(), &reader);
    } catch (const Value::exception&) {
        throw DecodingError("The given data was not valid JSON.");
    }
    return reader.take();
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
    // The library's integer test is true for unsigned values as well, so they are excluded here
    // and range-checked below. The parser stores non-negative integers as unsigned, so a plain 5
    // takes the second path.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(unsignedValue);
        }
        // The kind was right and only the size wrong, so this error carries a message alone:
        // 9223372036854775807 passes, one more ends here.
        throw DecodingError("Number " + std::to_string(unsignedValue) + " for " + std::string(what) +
                            " does not fit in Int64.");
    }
    mismatch("Int64", what, value);
}

// Integers are accepted too, but those beyond 2^53 may be rounded: 9007199254740993 reads as
// 9007199254740992.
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
    // Called for its check alone: on a value that is not an object, `find` would just report
    // nothing found, and a wrong kind would pass for a missing key.
    asObject(object);
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

// Only a missing key fails here; a null member is returned as it is. The kind check in the typed
// forms then rejects it, so {"n":null} is reported as finding null, not as lacking the key.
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

// Absent covers a missing key and null only: {"n":"5"} still throws, so bad data isn't mistaken
// for a value left out.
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

// Gives a copy, unlike `requireString`, whose reference is tied to the object.
std::optional<std::string> optionalString(const Value& object, std::string_view key) {
    const Value* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    return asString(*value, keyName(key));
}

namespace {

// A value that is not a string fails in `asString` with "date" as the subject; a string that can't
// be read as a date gives an error with a message only.
Date decodeIso(const Value& value) {
    const std::string& text = asString(value, "date");
    auto date = Dates::parseIso8601(text);
    if (!date) {
        throw DecodingError("Expected date string to be ISO8601-formatted.");
    }
    return *date;
}

} // namespace

// Both codings decode through the same function, so they differ only in the text they write.
DateCoding DateCoding::iso8601() {
    return {[](Date date) { return Value(Dates::iso8601(date)); }, decodeIso};
}

DateCoding DateCoding::iso8601Milliseconds() {
    return {[](Date date) { return Value(Dates::iso8601Milliseconds(date)); }, decodeIso};
}

} // namespace System::Json
