/*
 * Builds and reads the JSON document that holds exported settings, and words the errors for files
 * that can't be used. wrapper() places the settings beside the app, version and export date, and
 * pretty() makes the text. For reading, topLevel() parses the bytes and mentionsSetting() looks
 * for a familiar key.
 */
#include "MarblethCore/SettingsFile.h"

namespace MarblethCore {

SettingsFileError SettingsFileError::access(std::string reason) {
    SettingsFileError error(Kind::access);
    error.reason_ = std::move(reason);
    return error;
}

SettingsFileError SettingsFileError::unusable(std::string reason) {
    SettingsFileError error(Kind::unusable);
    error.reason_ = std::move(reason);
    return error;
}

std::string SettingsFileError::description() const {
    if (kind_ != Kind::notSettings) {
        return reason_;
    }
    return "This file doesn't have " + AppIdentity::current().name + " settings in it.";
}

const char* SettingsFileError::what() const noexcept {
    if (kind_ != Kind::notSettings) {
        return reason_.c_str();
    }
    try {
        // Kept in a member because the returned pointer must outlive this call. Building the text
        // can throw, which a noexcept function must not let out, hence the fixed sentence as
        // fallback.
        what_ = description();
    } catch (...) {
        return "This file doesn't have settings in it.";
    }
    return what_.c_str();
}

namespace SettingsFileCoding {

System::Json::Value wrapper(const std::string& app, const std::string& version, System::Date exported,
                            System::Json::Value settings) {
    System::Json::Value file = System::Json::Value::object();
    file["app"] = app;
    file["version"] = version;
    file["exported"] = dates().encode(exported);
    file["settings"] = std::move(settings);
    return file;
}

std::string pretty(const System::Json::Value& value) {
    // Objects keep their keys sorted, so every level comes out in ascending key order.
    return System::Json::dump(value, 2);
}

System::Json::Value topLevel(std::string_view bytes) {
    System::Json::Value top;
    try {
        top = System::Json::parse(bytes);
    } catch (const System::DecodingError&) {
        throw SettingsFileError();
    }
    // Valid JSON such as [1] parses but has no keys to look up, so it fails like unreadable text.
    if (!top.is_object()) {
        throw SettingsFileError();
    }
    return top;
}

// One common top-level key is enough, and values aren't compared: {"a": 1, "b": 2} matches keys
// {"b": 0}. An empty object never matches.
bool mentionsSetting(const System::Json::Value& object, const System::Json::Value& settingsKeys) {
    if (!object.is_object() || !settingsKeys.is_object()) {
        return false;
    }
    for (const auto& [key, value] : object.items()) {
        if (settingsKeys.contains(key)) {
            return true;
        }
    }
    return false;
}

const System::Json::DateCoding& dates() {
    static const System::Json::DateCoding coding = System::Json::DateCoding::iso8601();
    return coding;
}

} // namespace SettingsFileCoding
} // namespace MarblethCore
