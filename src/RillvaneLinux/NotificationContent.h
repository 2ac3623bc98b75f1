#pragma once

#include "RillvaneCore/DownloadRecord.h"
#include "System/Url.h"

#include <optional>
#include <string>

namespace Rillvane {

// What one download notification says, and the file a click on it shows.
struct NotificationContent {
    std::string title;
    std::string body;
    std::optional<System::Url> file;

    // Titled with the file's name, or the name the link suggests while the record has none.
    static NotificationContent finished(const RillvaneCore::DownloadRecord& record);
    static NotificationContent failed(const RillvaneCore::DownloadRecord& record, const std::string& reason);
    static NotificationContent linkExpired(const RillvaneCore::DownloadRecord& record);

    friend bool operator==(const NotificationContent&, const NotificationContent&) = default;
};

} // namespace Rillvane
