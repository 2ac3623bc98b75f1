#pragma once

#include "MarblethCore/AppIdentity.h"
#include "MarblethCore/SettingsModel.h"
#include "System/Date.h"
#include "System/Json.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace MarblethCore {

// Reading or writing a settings file failed: the file holds none of this application's settings, or the system
// refused to read or write it.
class SettingsFileError : public std::exception {
public:
    enum class Kind {
        notSettings, // the file is there but holds no settings of this application
        access,      // the system refused; the reason is its description of why, without paths
        unusable,    // the file holds this application's settings, which can't be used for the reason given
    };

    explicit SettingsFileError(Kind kind = Kind::notSettings) : kind_(kind) {}
    // The system refused to read or write the file, for `reason`.
    static SettingsFileError access(std::string reason);
    // The settings read can't be used; `reason` is the whole sentence shown.
    static SettingsFileError unusable(std::string reason);

    Kind kind() const { return kind_; }
    // For users; for a file without settings it names the current application as it is when asked.
    std::string description() const;
    // The description, made anew at each call (not to be called on one error from two threads at once).
    const char* what() const noexcept override;

private:
    Kind kind_;
    std::string reason_; // for `access` and `unusable`
    mutable std::string what_;
};

namespace SettingsFileCoding {

// The parts of the settings file that do not depend on the settings type.
System::Json::Value wrapper(const std::string& app, const std::string& version, System::Date exported,
                            System::Json::Value settings);
// Pretty-printed, one member per line, keys in ascending order.
std::string pretty(const System::Json::Value& value);
// The file's top level as an object; throws SettingsFileError when it is not JSON or not an object.
System::Json::Value topLevel(std::string_view bytes);
// Whether any top-level key of `object` is a top-level key of `settingsKeys` (the JSON of every setting).
bool mentionsSetting(const System::Json::Value& object, const System::Json::Value& settingsKeys);
// The date coding of the file: whole-second ISO 8601 in UTC.
const System::Json::DateCoding& dates();

} // namespace SettingsFileCoding

// An exported settings file: who wrote it, when, and the settings.
template <SettingsModel S> struct SettingsFile {
    std::string app;
    std::string version;
    System::Date exported;
    S settings;

    // A file of the current application (its `app` is the current identity's name).
    SettingsFile(S settings, std::string version, System::Date exported)
        : app(AppIdentity::current().name), version(std::move(version)), exported(exported),
          settings(std::move(settings)) {}
    SettingsFile(std::string app, std::string version, System::Date exported, S settings)
        : app(std::move(app)), version(std::move(version)), exported(exported), settings(std::move(settings)) {}

    // The file's bytes; throws what the settings' own JSON writing throws.
    std::string encoded() const {
        return SettingsFileCoding::pretty(
            SettingsFileCoding::wrapper(app, version, exported, System::Json::Value(settings.toJson())));
    }

    // The file as JSON: throws System::DecodingError when a member is missing or wrong.
    static SettingsFile fromJson(const System::Json::Value& value) {
        const auto& object = System::Json::asObject(value);
        return SettingsFile(System::Json::requireString(object, "app"), System::Json::requireString(object, "version"),
                            SettingsFileCoding::dates().decode(System::Json::require(object, "exported")),
                            S::fromJson(System::Json::require(object, "settings")));
    }

    // The settings read from a file, with the JSON object they were read from.
    struct Read {
        S settings;
        System::Json::Value json;
    };

    // The settings in an exported file of this application or in a bare settings object. Throws SettingsFileError
    // for bytes that hold neither, and the settings' own reading error for a bare object, or an export of this
    // application, whose settings they cannot read.
    static S settingsFrom(std::string_view bytes) { return read(bytes).settings; }

    // The same, with the JSON they were read from, for a caller that checks more than the settings' own reading does.
    static Read read(std::string_view bytes) {
        System::Json::Value top = SettingsFileCoding::topLevel(bytes);
        std::optional<System::Json::Value> keys = settingsKeys();
        auto mentionsSetting = [&](const System::Json::Value& object) {
            return keys && SettingsFileCoding::mentionsSetting(object, *keys);
        };
        const System::Json::Value* app = System::Json::member(top, "app");
        const System::Json::Value* settings = System::Json::member(top, "settings");
        std::exception_ptr wrapped;
        if (app && app->is_string() && app->template get_ref<const std::string&>() == AppIdentity::current().name &&
            settings && settings->is_object() && mentionsSetting(*settings)) {
            try {
                return Read{fromJson(top).settings, *settings};
            } catch (const std::exception&) {
                // A broken wrapper is not the end: the file may still be a bare settings object. Settings that
                // don't read are kept as the reason, should it be neither.
                try {
                    S::fromJson(*settings);
                } catch (const std::exception&) {
                    wrapped = std::current_exception();
                }
            }
        }
        if (mentionsSetting(top)) {
            S decoded = S::fromJson(top);
            return Read{std::move(decoded), std::move(top)};
        }
        // Our own file whose settings don't read: why (a setting of the wrong kind) is the answer.
        if (wrapped) {
            std::rethrow_exception(wrapped);
        }
        throw SettingsFileError();
    }

private:
    // The JSON of every setting, or absent when it cannot be written.
    static std::optional<System::Json::Value> settingsKeys() {
        try {
            System::Json::Value json = everySetting<S>().toJson();
            if (json.is_object()) {
                return json;
            }
        } catch (const std::exception&) {
        }
        return std::nullopt;
    }
};

} // namespace MarblethCore
