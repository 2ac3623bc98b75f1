#include "MarblethCore/LogRing.h"

#include <algorithm>
#include <utility>

namespace MarblethCore {

LogRing::LogRing(std::chrono::milliseconds retention, std::size_t capacity)
    : retention_(retention), capacity_(std::max<std::size_t>(capacity, 1)) {}

void LogRing::append(LogEntry entry) {
    std::lock_guard lock(mutex_);
    System::Date oldest = entry.date - retention_;
    entries_.push_back(std::move(entry));
    while (entries_.size() > capacity_ || entries_.front().date < oldest) {
        entries_.pop_front();
    }
}

std::vector<LogEntry> LogRing::entriesSince(System::Date since) const {
    std::lock_guard lock(mutex_);
    std::vector<LogEntry> found;
    // Dates are not strictly ordered (the wall clock can be set back), so every entry is looked at.
    for (const auto& entry : entries_) {
        if (entry.date >= since) {
            found.push_back(entry);
        }
    }
    return found;
}

LogRing& LogRing::shared() {
    static LogRing ring;
    return ring;
}

} // namespace MarblethCore
