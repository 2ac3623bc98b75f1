#pragma once

// Shared by the settings store and settings transfer tests: a small settings type and the Qt application.

#include "System/Defaults.h"
#include "System/Json.h"
#include "support/WidgetApplication.h"

#include <QApplication>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

namespace SettingsTests {

// A settings type with the traits the store relies on: lenient reading with a default per key, a clamp, and an
// optional setting left out when absent.
struct Prefs {
    int volume = 5; // 0 to 10
    std::string theme = "light";
    std::optional<std::string> folder;

    static Prefs everySetting() {
        Prefs every;
        every.folder = "~";
        return every;
    }

    System::Json::Value toJson() const {
        System::Json::Value json = {{"volume", volume}, {"theme", theme}};
        if (folder) {
            json["folder"] = *folder;
        }
        return json;
    }

    static Prefs fromJson(const System::Json::Value& json) {
        const auto& object = System::Json::asObject(json);
        Prefs prefs;
        if (auto volume = System::Json::optionalInt64(object, "volume")) {
            prefs.volume = static_cast<int>(std::clamp<std::int64_t>(*volume, 0, 10));
        }
        if (auto theme = System::Json::optionalString(object, "theme")) {
            prefs.theme = *theme;
        }
        prefs.folder = System::Json::optionalString(object, "folder");
        return prefs;
    }

    friend bool operator==(const Prefs&, const Prefs&) = default;
};

// The one QApplication of the test process, made on first use.
inline QApplication& application() {
    return TestSupport::widgetApplication();
}

// Whether the defaults file has been rewritten since `mark` put a marker entry into it: the store's own
// defaults object does not know the marker, so any write it makes drops it.
inline void mark(const std::filesystem::path& file) {
    System::Defaults(file).setString("test.marker", "unwritten");
}
inline bool rewrittenSinceMark(const std::filesystem::path& file) {
    return !System::Defaults(file).string("test.marker").has_value();
}

} // namespace SettingsTests
