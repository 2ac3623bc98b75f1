#pragma once

#include <string_view>

// The keys of a crash report's two JSON lines, shared by the writer (CrashReporter) and the reader (CrashReport),
// so the two cannot drift apart.
namespace MarblethCore::CrashReportKeys {

// The header line: who crashed, on which system, when.
inline constexpr std::string_view appName = "app_name";
inline constexpr std::string_view appVersion = "app_version";
inline constexpr std::string_view buildVersion = "build_version";
inline constexpr std::string_view bundleID = "bundleID";
inline constexpr std::string_view osVersion = "os_version";
inline constexpr std::string_view timestamp = "timestamp";
inline constexpr std::string_view processID = "pid";

// The body line.
inline constexpr std::string_view translated = "translated";
inline constexpr std::string_view exception = "exception";
inline constexpr std::string_view messages = "asi"; // an object of message lists, one per source
inline constexpr std::string_view faultingThread = "faultingThread";
inline constexpr std::string_view threads = "threads";
inline constexpr std::string_view usedImages = "usedImages";

// An exception.
inline constexpr std::string_view type = "type";
inline constexpr std::string_view signal = "signal";
inline constexpr std::string_view subtype = "subtype";

// A thread.
inline constexpr std::string_view triggered = "triggered";
inline constexpr std::string_view threadID = "id";
inline constexpr std::string_view queue = "queue";
inline constexpr std::string_view frames = "frames";

// A frame.
inline constexpr std::string_view imageIndex = "imageIndex";
inline constexpr std::string_view imageOffset = "imageOffset";
inline constexpr std::string_view symbol = "symbol";
inline constexpr std::string_view symbolLocation = "symbolLocation";

// An image.
inline constexpr std::string_view imageName = "name";
inline constexpr std::string_view imagePath = "path";
inline constexpr std::string_view imageBase = "base";

} // namespace MarblethCore::CrashReportKeys
