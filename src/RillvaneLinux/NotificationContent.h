#pragma once

#include "RillvaneCore/DownloadRecord.h"
#include "System/Url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace RillvaneLinux {

// What one download notification says, and the file or the download's row a click on it shows.
struct NotificationContent {
    std::string title;
    std::string body;
    std::optional<System::Url> file;
    // The downloads its Try Again asks for again; none, and it offers no Try Again.
    std::vector<std::int64_t> retry;
    // The download a click on it shows in the Downloads window, for a notification with no file to show.
    std::optional<std::int64_t> row;

    // Titled with the file's name, or the name the link suggests while the record has none.
    static NotificationContent finished(const RillvaneCore::DownloadRecord& record);
    // Titled with what failed, the reason as its body, and Try Again; a click shows the download's row.
    static NotificationContent failed(const RillvaneCore::DownloadRecord& record, const std::string& reason);
    static NotificationContent linkExpired(const RillvaneCore::DownloadRecord& record);

    friend bool operator==(const NotificationContent&, const NotificationContent&) = default;
};

} // namespace RillvaneLinux
