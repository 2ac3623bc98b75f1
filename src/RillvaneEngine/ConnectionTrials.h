#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace RillvaneEngine {

// A running measuring window: its start on the scheduler's clock, the download's done bytes and all downloads'
// received bytes at that start.
struct MeasuringWindow {
    double time = 0;
    std::int64_t bytes = 0;
    std::int64_t total = 0;
    friend bool operator==(const MeasuringWindow&, const MeasuringWindow&) = default;
};

// What the tick knows of one downloading download when it lets it take a step of the trials. The manager gathers
// it; the trial decides from it alone.
struct TrialSample {
    std::int64_t id = 0;       // names the download in the log lines
    double at = 0;             // now, on the scheduler's clock
    std::int64_t bytes = 0;    // the download's live done bytes
    std::int64_t received = 0; // every download's bytes received since the manager was made
    int cap = 0;               // the most connections it may use: the setting and its own cap, the smaller
    int connections = 0;       // its running transfers, accepted or not
    int accepted = 0;          // those whose answer has been accepted
    bool resumable = false;
    bool retryPending = false;
    bool prioritized = false;      // the user put this download first
    bool otherPrioritized = false; // another download is put first and takes a slot: it alone adapts
    bool otherMeasuring = false;   // another download that may still grow holds the measuring turn
};

// What one step asks of the manager.
struct TrialStep {
    enum class Action {
        none, // nothing to open or close
        fill, // the target grew: open the new transfers now
        trim, // the target went back: close the surplus now
    };
    Action action = Action::none;
    bool takesTurn = false;               // the download holds the measuring turn from now on
    std::optional<std::string> line = {}; // what to log on `transfers`: a trial opened or failed

    friend bool operator==(const TrialStep&, const TrialStep&) = default;
};

// One download's trials of more connections: a download starts with a small target, measures its speed over a
// window, doubles the target and measures again, and keeps the larger target only while it became enough faster
// without taking the speed of the other downloads. A plain value changed only by the calls below; it reads no clock
// and opens nothing: the manager feeds it samples and carries out the step it returns.
struct ConnectionTrial {
    int target = 2;                           // connections aimed for now
    std::optional<int> previousTarget = {};   // the target before the running trial of more connections
    bool growing = true;                      // whether trials of more connections may still be made
    std::optional<double> lastRate = {};      // bytes per second in the last measuring window
    std::optional<double> lastTotalRate = {}; // all downloads together in that window
    std::optional<MeasuringWindow> window = {};

    // Judged against the figures of the window before it.
    bool trialOpen() const { return previousTarget && lastRate && lastTotalRate; }

    // A download begun afresh: from `starting` connections (within its cap), growing, with no figures.
    void restart(int starting, int cap);
    // The set of downloading downloads changed: the figures go, the target stays. With `regrow` (one left) growth
    // that had ended starts again; otherwise a download that stopped growing is left alone.
    void remeasure(bool regrow);
    // The connections setting changed to `connections`: the target is raised to `starting`, then held to
    // `connections`; a raised setting lets growth start again with a fresh window.
    void retune(int starting, int connections, bool raised);
    // The download was put first: it grows again from its target with no figures.
    void lead();
    // Another download was put first: this one goes down to `starting` connections and stops growing.
    void yield(int starting);

    // One step at a tick. `window` is the shortest measuring window in seconds; `gain` the relative gain a larger
    // target must bring (and the relative loss of the others it may not cause).
    TrialStep adapt(const TrialSample& sample, double window, double gain);

    friend bool operator==(const ConnectionTrial&, const ConnectionTrial&) = default;
};

} // namespace RillvaneEngine
