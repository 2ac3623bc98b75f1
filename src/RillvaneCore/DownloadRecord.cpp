/*
 * Computes the values derived from a download's record and converts the record to and from JSON.
 * Writing leaves absent fields out, and reading turns a missing key or null back into an absent
 * field, so the two directions must agree on keys and on which fields are optional. A present but
 * bad value throws, which abandons the whole record instead of yielding a partly filled one. Dates
 * pass through a coding supplied by the caller, and reading needs the one used for writing.
 */
#include "RillvaneCore/DownloadRecord.h"

#include "RillvaneCore/FileName.h"

#include <algorithm>
#include <utility>

namespace RillvaneCore {

namespace Json = System::Json;

namespace {

// `key` serves the error messages; the value itself has already been looked up by the caller.
System::Url readUrl(const Json::Value& value, std::string_view key) {
    const std::string& text = Json::asString(value, key);
    if (auto url = System::Url::parse(text)) {
        return *url;
    }
    throw System::DecodingError("Invalid URL string for \"" + std::string(key) + "\".");
}

System::Url requireUrl(const Json::Value& object, std::string_view key) {
    return readUrl(Json::require(object, key), key);
}

std::optional<System::Url> optionalUrl(const Json::Value& object, std::string_view key) {
    const Json::Value* value = Json::member(object, key);
    return value ? std::optional(readUrl(*value, key)) : std::nullopt;
}

// Absent for a missing key or null; any other value is read by `read`, which throws when it is bad.
template <typename Read>
auto optionalValue(const Json::Value& object, std::string_view key, Read read)
    -> std::optional<decltype(read(object))> {
    // The return type is worked out from a call on `object` that is not executed, so `read` has to
    // accept a Json::Value.
    const Json::Value* value = Json::member(object, key);
    if (!value) {
        return std::nullopt;
    }
    return read(*value);
}

// Fits types that Json::Value can be assigned from directly. Links, dates and nested structures
// need converting first and are written separately.
template <typename T> void writeOptional(Json::Value& object, const char* key, const std::optional<T>& value) {
    if (value) {
        object[key] = *value;
    }
}

void writeOptionalUrl(Json::Value& object, const char* key, const std::optional<System::Url>& url) {
    if (url) {
        object[key] = url->absoluteString();
    }
}

} // namespace

DownloadRecord::DownloadRecord(std::int64_t id, const System::Url& url, const System::Url& folder,
                               std::optional<System::Url> referrer, System::Date added)
    : id(id), url(url), referrer(std::move(referrer)), folder(folder), added(added) {}

std::int64_t DownloadRecord::doneBytes() const {
    return pieces.doneBytes();
}

// Explicit orders and ids share one number line: a record with id 9 and order 3 ranks between ids
// 2 and 4. Smaller keys go first.
std::int64_t DownloadRecord::queueKey() const {
    return queueOrder.value_or(id);
}

// With a size of 200, 50 bytes done give 0.25 and 300 give 1.0, by the clamp at the end.
std::optional<double> DownloadRecord::fraction() const {
    // Comes before the size tests, so a finished download is complete even when its size was never
    // learned.
    if (state.which() == DownloadState::Case::finished) {
        return 1.0;
    }
    // A negative size is treated like an unknown one, since dividing by it would give a
    // meaningless share.
    if (!size || *size < 0) {
        return std::nullopt;
    }
    // An empty file has nothing left to fetch, and 0 / 0 would be NaN, which the clamp does not
    // remove.
    if (*size == 0) {
        return 1.0;
    }
    // Stored pieces are not checked against each other, so bad counts must not leave the 0 … 1 range.
    return std::clamp(static_cast<double>(doneBytes()) / static_cast<double>(*size), 0.0, 1.0);
}

std::string DownloadRecord::displayName() const {
    if (name) {
        return *name;
    }
    // The suggestion is not stored in `name`, so until a name is set it follows `url` when the
    // link is replaced.
    return FileName::suggested(std::nullopt, url, std::nullopt);
}

Json::Value FileIdentity::toJson() const {
    Json::Value object = Json::Value::object();
    object["device"] = device;
    object["inode"] = inode;
    writeOptional(object, "born", born);
    writeOptional(object, "mark", mark);
    return object;
}

FileIdentity FileIdentity::fromJson(const Json::Value& value) {
    const Json::Value& object = Json::asObject(value, "file identity");
    return FileIdentity{.device = Json::requireInt64(object, "device"),
                        .inode = Json::requireInt64(object, "inode"),
                        .born = Json::optionalInt64(object, "born"),
                        .mark = Json::optionalString(object, "mark")};
}

// `id`, `url`, `folder`, `resumable`, `pieces`, `state` and `added` are written unconditionally,
// because fromJson refuses a record without them.
Json::Value DownloadRecord::toJson(const Json::DateCoding& dates) const {
    Json::Value object = Json::Value::object();
    object["id"] = id;
    object["url"] = url.absoluteString();
    writeOptionalUrl(object, "finalURL", finalURL);
    writeOptionalUrl(object, "referrer", referrer);
    object["folder"] = folder.absoluteString();
    writeOptional(object, "name", name);
    writeOptionalUrl(object, "partial", partial);
    // Nested values are turned into JSON by their own toJson, so they need an explicit presence
    // test here.
    if (partialIdentity) {
        object["partialIdentity"] = partialIdentity->toJson();
    }
    writeOptionalUrl(object, "file", file);
    writeOptional(object, "size", size);
    if (validators) {
        object["validators"] = validators->toJson();
    }
    object["resumable"] = resumable;
    object["pieces"] = pieces.toJson();
    object["state"] = state.toJson();
    object["added"] = dates.encode(added);
    if (completed) {
        object["completed"] = dates.encode(*completed);
    }
    writeOptional(object, "opensWebPage", opensWebPage);
    if (checksum) {
        object["checksum"] = checksum->toJson();
    }
    if (checksumResult) {
        object["checksumResult"] = checksumResult->toJson();
    }
    writeOptional(object, "autoFolder", autoFolder);
    writeOptional(object, "rule", rule);
    writeOptional(object, "prioritized", prioritized);
    writeOptional(object, "queueOrder", queueOrder);
    return object;
}

DownloadRecord DownloadRecord::fromJson(const Json::Value& value, const Json::DateCoding& dates,
                                        const System::Url* sharedFolder) {
    const Json::Value& object = Json::asObject(value, "download");
    // Binds the coding, so that a date can be read by a function of one argument, as optionalValue
    // expects.
    const auto readDate = [&](const Json::Value& date) { return dates.decode(date); };

    // The constructor needs a date, so presence is settled before there is anything to decode.
    const Json::Value* added = Json::member(object, "added");
    if (!added) {
        throw System::DecodingError("No value associated with key \"added\".");
    }
    const auto folder = [&] {
        const Json::Value& text = Json::require(object, "folder");
        // Comparing the texts spares a parse for a record in the shared folder. The is_string test
        // must come first, because get_ref throws its own kind of error on another type; such a
        // value goes on to readUrl, which reports it as a decoding error.
        if (sharedFolder && text.is_string() && text.get_ref<const std::string&>() == sharedFolder->absoluteString()) {
            return *sharedFolder; // what reading its text would give
        }
        return readUrl(text, "folder");
    };
    // The order in which these arguments are evaluated is unspecified, so with several bad fields
    // the one named in the error may vary.
    DownloadRecord record(Json::requireInt64(object, "id"), requireUrl(object, "url"), folder(),
                          optionalUrl(object, "referrer"), readDate(*added));
    // The remaining fields are filled into a local record, so a throw further down leaves the
    // caller with nothing half read.
    record.finalURL = optionalUrl(object, "finalURL");
    record.name = Json::optionalString(object, "name");
    record.partial = optionalUrl(object, "partial");
    // A damaged nested value is not dropped as if absent: its reader's exception rejects the
    // record.
    record.partialIdentity = optionalValue(object, "partialIdentity", FileIdentity::fromJson);
    record.file = optionalUrl(object, "file");
    record.size = Json::optionalInt64(object, "size");
    record.validators = optionalValue(object, "validators", Validators::fromJson);
    // Must be present, although a new record starts with false: a missing key is an error and does
    // not mean false.
    record.resumable = Json::requireBool(object, "resumable");
    record.pieces = PieceList::fromJson(Json::require(object, "pieces"));
    record.state = DownloadState::fromJson(Json::require(object, "state"));
    record.completed = optionalValue(object, "completed", readDate);
    record.opensWebPage = Json::optionalBool(object, "opensWebPage");
    record.checksum = optionalValue(object, "checksum", Checksum::fromJson);
    record.checksumResult = optionalValue(object, "checksumResult", ChecksumResult::fromJson);
    record.autoFolder = Json::optionalBool(object, "autoFolder");
    record.rule = Json::optionalString(object, "rule");
    record.prioritized = Json::optionalBool(object, "prioritized");
    record.queueOrder = Json::optionalInt64(object, "queueOrder");
    return record;
}

} // namespace RillvaneCore
