#pragma once

#include "MarblethCore/CrashReport.h"
#include "MarblethCore/LastRun.h"
#include "System/Date.h"
#include "System/MainQueue.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// When the previous run did not end cleanly, tells the user at the next start what happened and offers a report to
// paste into a problem report. A run killed during a hang gets a hang note 4 seconds after launch; any other
// unclean run is taken for a crash, and its crash report is looked for 4, 10, 20 and 35 seconds after launch, the
// note shown as soon as one is found. On request, the newest crash or finished hang is shown. This only decides and
// builds texts; the application's present action draws the note.
namespace Marbleth::CrashNote {

// The three phrases that differ between applications.
struct Wording {
    std::string recovered;                    // follows "It's running again, and "
    std::string leftOut = "nothing personal"; // follows "It has "
    std::string alsoHas = "its state";        // what else the report has besides the settings and the log

    friend bool operator==(const Wording&, const Wording&) = default;
};

struct Model {
    enum class Kind { crash, hang };

    Kind kind = Kind::crash;
    std::string version; // the version the note speaks of
    std::string summary; // shown in the note and put at the head of the report

    friend bool operator==(const Model&, const Model&) = default;
};

using Present = std::function<void(const Model&)>;
using Work = std::function<void()>;

// When the crash report is looked for, in seconds from the start of the search.
inline constexpr std::array<double, 4> searchDelays{4.0, 10.0, 20.0, 35.0};
// When the hang note is shown, in seconds after launch.
inline constexpr double hangNoteDelay = 4.0;

// What the notes read. `standard(main)` reads the process's last-run record, its crash reports and its diagnostics,
// whose report is handed over on `main`, which must outlive the reports asked for.
struct Sources {
    std::function<bool()> endedBadly;
    std::function<std::optional<MarblethCore::LastRun::Record>()> previous;
    std::function<std::vector<MarblethCore::LastRun::Hang>()> recentHangs;
    // The newest crash report of this application modified no earlier than a second before the date; reads files.
    std::function<std::optional<MarblethCore::CrashReport::Summary>(System::Date)> latestReport;
    // Builds the diagnostics report and hands it over on the main queue.
    std::function<void(std::function<void(std::string)>)> diagnostics;
    // The running application's name and version.
    std::function<std::string()> name;
    std::function<std::string()> version;

    static Sources standard(System::MainQueue& main);
};

// Where the notes' work runs. `standard()` uses the running Qt application's event loop for the main queue and
// Qt's global thread pool for reading files.
struct Queues {
    std::function<void(Work)> main;                  // later on the main queue; callable from any thread
    std::function<void(double seconds, Work)> after; // on the main queue after a delay
    std::function<void(Work)> background;            // off the main thread

    static Queues standard();
};

// The notes over given sources and queues; the application's root holds the one it uses. Called on the main thread.
// Work already scheduled keeps what it needs alive, so it may outlive the object harmlessly. Until `configure` the
// wording has its defaults and presenting does nothing.
class Notes {
public:
    Notes(Sources sources, Queues queues);

    // Replaces the application's wording and present action; called once at launch before showIfNeeded().
    void configure(Wording wording, Present present);
    Wording wording() const;

    // At launch: shows a note later when the previous run ended badly; returns at once.
    void showIfNeeded();
    // What to say when asked for a note while none is on record.
    static constexpr std::string_view nothingOnRecord = "No crash or hang is on record.";

    // On request: presents, a moment later, the newest crash or finished hang; with neither on record it presents
    // nothing. Then, on the main queue, tells `shown` (when given) whether it presented a note.
    void showLatest(std::function<void(bool presented)> shown = {});
    // Hands `completion`, on the main queue, the report for a note: what happened, then the diagnostics report.
    void report(const Model& model, std::function<void(std::string)> completion);

private:
    struct State;
    static void lookForCrash(std::shared_ptr<State> state, System::Date since, std::string version,
                             std::vector<double> delays);

    std::shared_ptr<State> state_;
};

// The summary of a hang of the application at `version`: when and how long, then the main thread's frames.
std::string hangSummary(const MarblethCore::LastRun::Hang& hang, const std::string& version);
// The same for an application of the given name.
std::string hangSummary(const MarblethCore::LastRun::Hang& hang, const std::string& version, const std::string& name);

// The report's text for a summary and the diagnostics report.
std::string reportText(const std::string& summary, const std::string& diagnostics);

} // namespace Marbleth::CrashNote
