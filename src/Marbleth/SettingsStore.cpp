/*
 * Holds the parts of the settings store that don't depend on the settings type: turning JSON into
 * text, and saving it so that a standard exception ends in the log, not in the caller.
 */
#include "Marbleth/SettingsStore.h"

#include "MarblethCore/Log.h"

#include <filesystem>

namespace Marbleth::SettingsStorage {

std::string encode(const System::Json::Value& json) {
    return System::Json::dump(json);
}

void write(System::Defaults& defaults, std::string_view key, std::string_view bytes) {
    try {
        defaults.setData(key, bytes);
    } catch (const std::filesystem::filesystem_error& error) {
        // The description without the paths the exception carries.
        std::string description = error.code().message();
        // This handler must stay ahead of the one for std::exception, its base class, which logs
        // what().
        MarblethCore::Log::lifecycle().error([&] { return "couldn't save the settings: " + description; });
    } catch (const std::exception& error) {
        MarblethCore::Log::lifecycle().error(
            [&] { return std::string("couldn't save the settings: ") + error.what(); });
    }
}

} // namespace Marbleth::SettingsStorage
