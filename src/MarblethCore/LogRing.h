#pragma once

#include "MarblethCore/LogSink.h"
#include "System/Date.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace MarblethCore {

struct LogEntry {
    System::Date date;
    LogLevel level;
    std::string category;
    std::string message;

    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// The recent log entries kept in the process, for the diagnostics report to read back. It keeps every entry of the
// last `retention`, counted back from the newest entry, and at most `capacity` entries so that a flood of messages
// cannot take the memory. Safe to use from any thread.
class LogRing {
public:
    static constexpr std::chrono::milliseconds defaultRetention = std::chrono::minutes(15);
    static constexpr std::size_t defaultCapacity = 50000;

    explicit LogRing(std::chrono::milliseconds retention = defaultRetention, std::size_t capacity = defaultCapacity);

    void append(LogEntry entry);
    // The kept entries dated at or after `since`, oldest first.
    std::vector<LogEntry> entriesSince(System::Date since) const;

    // The ring that `Log` writes its default-level and error messages to.
    static LogRing& shared();

private:
    std::chrono::milliseconds retention_;
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<LogEntry> entries_;
};

} // namespace MarblethCore
