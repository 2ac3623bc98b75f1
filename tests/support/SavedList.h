#pragma once

#include "System/Json.h"

#include <filesystem>

namespace TestSupport {

// The application's saved download list in a data folder ("downloads.sqlite"), read as the JSON object the list's
// earlier file held: {"downloads": [records in order], "version": 1}. Throws when it is missing or unreadable.
System::Json::Value readSavedList(const std::filesystem::path& database);
// The database of the saved list in the application's data folder (the "Rillvane" folder under XDG_DATA_HOME).
std::filesystem::path savedListFile(const std::filesystem::path& dataFolder);
// Removes the database and the files SQLite keeps beside it, so that the next start reads "downloads.json" if any.
void removeSavedList(const std::filesystem::path& database);

} // namespace TestSupport
