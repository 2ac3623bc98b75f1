/*
 * Builds the notification for each outcome of a download from its record; the braces fill title,
 * body, file, retry and row by position, so they depend on the order of the struct's fields.
 */
#include "RillvaneLinux/NotificationContent.h"

namespace RillvaneLinux {

NotificationContent NotificationContent::finished(const RillvaneCore::DownloadRecord& record) {
    return {record.displayName(), "Downloaded to " + record.folder.lastPathComponent() + ".", record.file, {}, {}};
}

NotificationContent NotificationContent::failed(const RillvaneCore::DownloadRecord& record, const std::string& reason) {
    return {"Couldn't download " + record.displayName(), reason, std::nullopt, {record.id}, record.id};
}

// With file, retry and row all empty, a click has nothing to show.
NotificationContent NotificationContent::linkExpired(const RillvaneCore::DownloadRecord& record) {
    return {record.displayName(),
            "The link expired. Paste a fresh one to carry on; nothing downloaded is lost.",
            std::nullopt,
            {},
            {}};
}

} // namespace RillvaneLinux
