#pragma once

#include "MarblethCore/SignalSafeWriter.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string_view>

// What a crash report holds and how it is laid out: its file name, its time stamp and its two JSON lines (the
// header, then the body that CrashReport reads). Everything here is safe in a signal handler: it formats into fixed
// storage and writes through a SignalSafeWriter.
namespace MarblethCore::CrashReportLayout {

// A moment in UTC on the proleptic Gregorian calendar, worked out without the C library's time zone machinery
// (which may lock or read files).
struct UtcTime {
    std::int64_t year;
    unsigned month;
    unsigned day;
    unsigned hour;
    unsigned minute;
    unsigned second;
    unsigned centisecond;

    friend bool operator==(const UtcTime&, const UtcTime&) = default;
};

UtcTime utcTime(const timespec& time);

// "2025-03-14 10:22:31.00 +0000"; false when it doesn't fit.
bool formatTimestamp(BoundedText& text, const UtcTime& time);

// `prefix` (the folder and "<name>-") followed by "2025-03-14-102231.ips", with "-<attempt>" before the extension
// from the second attempt on; false when it doesn't fit.
bool formatFileName(BoundedText& text, std::string_view prefix, const UtcTime& time, unsigned attempt);

// One frame of the crashed thread.
struct Frame {
    std::uintptr_t address = 0;
    int image = -1;               // index into the images; -1 when no image holds the address
    const char* symbol = nullptr; // the exported name that holds the address, when its image is known
    std::uintptr_t symbolAddress = 0;
};

// A loaded image that holds frames, in the order of first use.
struct Image {
    std::uintptr_t base = 0;
    const char* path = "";
};

// Everything a report says.
struct Crash {
    // The header.
    std::string_view appName;
    std::string_view appVersion;
    std::string_view buildVersion;
    std::string_view bundleID;
    std::string_view osVersion;
    std::string_view timestamp;
    std::int64_t processID = 0;

    // The exception: the signal and, when it came with its information, its code and the faulting address.
    int signal = 0;
    std::optional<int> code;
    std::uintptr_t faultAddress = 0;

    // The fatal message noted before the crash, filed under the application's name; empty: none.
    std::string_view message;

    // The crashed thread.
    std::int64_t threadID = 0;
    std::string_view threadName;
    std::span<const Frame> frames;
    std::span<const Image> images;
};

// Writes the report's two lines, each ending in a line feed, and flushes them.
void write(SignalSafeWriter& out, const Crash& crash);

} // namespace MarblethCore::CrashReportLayout
