#pragma once

#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneLinux/NotificationContent.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace RillvaneLinux {

// The downloads added together as one series (ten links pasted, a range of names), how each has ended so far, and
// what the series' one notification says: how many finished and how many failed, while it runs ("3 of 10 downloads
// finished") and once every one has ended ("10 downloads finished", "8 downloads finished, 2 failed"). A value;
// the notifier keeps one per series.
class NotificationSeries {
public:
    explicit NotificationSeries(std::vector<std::int64_t> ids);

    bool holds(std::int64_t id) const;
    void finished(const RillvaneCore::DownloadRecord& record);
    void failed(const RillvaneCore::DownloadRecord& record, const std::string& reason);
    // These are being tried again: their end is open once more.
    void retrying(const std::vector<std::int64_t>& ids);
    // Every download of the series finished or failed.
    bool ended() const;
    // What the notification says now: the file a click shows is the one that finished last, and Try Again asks for
    // every failed one again.
    NotificationContent content() const;

private:
    struct End {
        bool finished = false;
        std::string name;
        std::string reason;
        std::string folder;
        std::optional<System::Url> file;
    };

    std::vector<std::int64_t> ids_;
    std::map<std::int64_t, End> ends_;
    std::optional<std::int64_t> lastFinished_;
};

} // namespace RillvaneLinux
