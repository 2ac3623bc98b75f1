/*
 * Sums the running downloads into one fraction, then turns it and any waiting version into a
 * redraw key and a tooltip. The status menu passes the same fraction to both and sets nothing
 * while the key is unchanged. No state is kept between calls.
 */
#include "RillvaneUI/StatusMenu/IconState.h"

#include <cmath>
#include <limits>

namespace RillvaneUI::IconState {
namespace {

// f × scale cut toward zero, kept within int for any fraction the engine could report.
int truncated(double f, double scale) {
    const double scaled = std::trunc(f * scale);
    // Negated so that NaN, which fails every comparison, also returns here and never reaches the
    // cast, undefined outside int's range.
    if (!(scaled > std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    if (scaled >= std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(scaled);
}

} // namespace

std::optional<double> overall(const std::vector<Share>& downloads) {
    bool anyRunning = false;
    bool anyKnown = false;
    // Wide sums: no list of 64-bit sizes can overflow them.
    __int128 done = 0;
    __int128 size = 0;
    for (const Share& share : downloads) {
        if (!share.running) {
            continue;
        }
        anyRunning = true;
        // A download of unknown size adds to neither sum, so its bytes cannot inflate the
        // fraction.
        if (share.size) {
            anyKnown = true;
            done += share.done;
            size += *share.size;
        }
    }
    if (!anyRunning) {
        return std::nullopt;
    }
    if (!anyKnown || size <= 0) {
        return 0.0;
    }
    return static_cast<double>(done) / static_cast<double>(size);
}

Key key(std::optional<double> overall, const std::optional<std::string>& waitingVersion) {
    Key key;
    if (overall) {
        // 0.43 and 0.439 give 21.5 and 21.95, both cut to step 21.
        key.progress = truncated(*overall, 50);
    }
    key.dot = waitingVersion.has_value();
    return key;
}

std::string tooltip(std::optional<double> overall, const std::optional<std::string>& waitingVersion) {
    std::string text = "Rillvane";
    if (overall) {
        // Cut, not rounded: 0.999 reads 99 percent.
        text += " is downloading, " + std::to_string(truncated(*overall, 100)) + " percent";
    }
    if (waitingVersion) {
        text += ". Version " + *waitingVersion + " is available";
    }
    return text;
}

} // namespace RillvaneUI::IconState
