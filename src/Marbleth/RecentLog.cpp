#include "Marbleth/RecentLog.h"

#include "MarblethCore/AppIdentity.h"
#include "MarblethCore/Log.h"
#include "System/AtomicFile.h"
#include "System/LocalTime.h"
#include "System/Paths.h"
#include "System/Unicode.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace Marbleth::RecentLog {
namespace {

using std::chrono::milliseconds;

// The start of the period. Spans beyond a few million years reach past every entry a ring can hold, so they are
// cut there, which keeps the arithmetic within what a Date can hold.
System::Date periodStart(double minutes, System::Date now) {
    if (std::isnan(minutes)) {
        return now;
    }
    constexpr double longest = 1e17; // milliseconds, about three million years
    const double span = std::fmax(-longest, std::fmin(longest, minutes * 60'000.0));
    return now - milliseconds(std::llround(span));
}

// The whole part of the minutes for the "nothing logged" sentence.
long long wholeMinutes(double minutes) {
    if (std::isnan(minutes)) {
        return 0;
    }
    constexpr double limit = 9.2e18; // inside the range of long long
    return static_cast<long long>(std::trunc(std::fmax(-limit, std::fmin(limit, minutes))));
}

} // namespace

std::string text(double minutes, const MarblethCore::LogRing& ring, System::Date now, bool detailed) {
    std::string lines;
    for (const MarblethCore::LogEntry& entry : ring.entriesSince(periodStart(minutes, now))) {
        if (!lines.empty()) {
            lines += '\n';
        }
        lines += System::LocalTime::clock(entry.date);
        lines += " [";
        lines += entry.category;
        lines += "] ";
        lines += entry.message;
    }
    if (!lines.empty()) {
        return lines;
    }
    std::string sentence = "Nothing logged in the last " + std::to_string(wholeMinutes(minutes)) + " minutes.";
    if (!detailed) {
        sentence += " Turn on Detailed logging in Settings › About to record more.";
    }
    return sentence;
}

std::string text(double minutes) {
    return text(minutes, MarblethCore::LogRing::shared(), System::Dates::now(), MarblethCore::Log::detailed());
}

std::optional<std::filesystem::path> write(double minutes) {
    const std::filesystem::path folder = System::Paths::caches();
    const std::filesystem::path file =
        folder / (System::Unicode::lower(MarblethCore::AppIdentity::current().name) + ".log");
    try {
        System::Paths::ensureFolder(folder);
    } catch (const std::filesystem::filesystem_error&) {
        // The write below fails too, and says so.
    }
    try {
        System::writeAtomically(file, text(minutes));
        return file;
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
}

} // namespace Marbleth::RecentLog
