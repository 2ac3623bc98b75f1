#pragma once

#include "MarblethCore/LogRing.h"
#include "System/Date.h"

#include <filesystem>
#include <optional>
#include <string>

// Reads back what the running program logged in the last few minutes, as plain text lines. The program keeps no
// log file: its default-level and error messages are kept in the process's own log ring (MarblethCore::LogRing),
// so entries of earlier runs and of other programs never appear. Stateless; safe on any thread.
namespace Marbleth::RecentLog {

// One line per entry of the last `minutes`, oldest first: "HH:mm:ss.SSS [category] message" in local time, joined
// by line breaks without a final one. Without entries, a sentence saying so, with a hint about detailed logging
// while it is off. A number of minutes that is not finite counts as 0 when NaN and as all the ring keeps when
// infinite; a negative one finds nothing.
std::string text(double minutes);
// The same over a given ring, at a given moment and detailed-logging setting.
std::string text(double minutes, const MarblethCore::LogRing& ring, System::Date now, bool detailed);

// Writes text(minutes) to "<lower-case name>.log" in the application's Caches folder and returns its location;
// absent when the file could not be written.
std::optional<std::filesystem::path> write(double minutes);

} // namespace Marbleth::RecentLog
