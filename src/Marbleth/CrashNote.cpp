/*
 * Decides whether a note about an earlier crash or hang is due, and builds the note's summary and
 * the report's text. What the scheduled steps need sits in one shared State, which their closures
 * own together with Notes, so queued work can run after the object is gone. Crash reports are
 * looked up through Queues::background, and the result comes back through Queues::main before
 * anything is presented. configure has to run before a note falls due, because State::show drops a
 * model while no present action is set.
 */
#include "Marbleth/CrashNote.h"

#include "Marbleth/Diagnostics.h"
#include "MarblethCore/AppIdentity.h"
#include "System/LocalTime.h"
#include "System/MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace Marbleth::CrashNote {
namespace {

using MarblethCore::CrashReport::Summary;
using MarblethCore::LastRun::Hang;

// "%.1f" without the process locale, which Qt sets and which would change the decimal point.
std::string oneDecimal(double value) {
    // A sign, 309 digits, the point and one decimal come to 312 characters, so 400 are enough.
    std::array<char, 400> buffer{}; // room for the longest double written in full
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 1);
    if (error != std::errc()) {
        return "?";
    }
    // to_chars writes no terminating null, so the string is cut at the end it returned.
    return std::string(buffer.data(), end);
}

} // namespace

// Shared by Notes and the closures that look for or show a note. `present` is looked up when a
// note falls due, so an action set after the scheduling is still the one used.
struct Notes::State {
    Sources sources;
    Queues queues;
    Wording wording;
    Present present;

    void show(const Model& model) const {
        if (present) {
            present(model);
        }
    }
};

// One attempt of the crash search, and the ones after it while nothing is found. Scheduled from the main thread.
void Notes::lookForCrash(std::shared_ptr<State> state, System::Date since, std::string version,
                         std::vector<double> delays) {
    // An empty list ends the search: each delay has been used up without finding a report, and no
    // note is shown.
    if (delays.empty()) {
        return;
    }
    const double wait = delays.front();
    delays.erase(delays.begin());
    // The delays count from the start of the search and must ascend, so the wait about to pass is
    // taken off the rest: 4, 10, 20, 35 waits 4 and leaves 6, 16, 31, which waits 6 and leaves 10,
    // 25. The time an attempt itself takes comes on top.
    for (double& delay : delays) {
        delay -= wait;
    }
    // Taken before `state` is moved into the closure below, which leaves the parameter null.
    Queues& queues = state->queues;
    queues.after(wait, [state = std::move(state), since, version = std::move(version), delays = std::move(delays)] {
        state->queues.background([state, since, version, delays] {
            std::optional<Summary> found = state->sources.latestReport(since);
            state->queues.main([state, since, version, delays, found = std::move(found)] {
                if (found) {
                    state->show(Model{Model::Kind::crash, version, found->text});
                } else {
                    lookForCrash(state, since, version, delays);
                }
            });
        });
    });
}

// Only the diagnostics entry holds on to `main`, and by reference; the others ask afresh on each
// call.
Sources Sources::standard(System::MainQueue& main) {
    return Sources{
        [] { return MarblethCore::LastRun::endedBadly(); },
        [] { return MarblethCore::LastRun::previous(); },
        [] { return MarblethCore::LastRun::recentHangs(); },
        [](System::Date since) { return MarblethCore::CrashReport::latest(since); },
        [&main](std::function<void(std::string)> completion) { Diagnostics::report(main, std::move(completion)); },
        [] { return MarblethCore::AppIdentity::current().name; },
        [] { return MarblethCore::AppIdentity::current().version(); },
    };
}

Queues Queues::standard() {
    return Queues{
        [](Work work) {
            // Without an application object there is no event loop to post to, and the work is
            // dropped.
            if (QCoreApplication* app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
            }
        },
        [](double seconds, Work work) {
            if (QCoreApplication* app = QCoreApplication::instance()) {
                // Rounded up so that a short delay does not become none: 0.0001 s gives 1 ms, 4 s
                // gives 4000. The cap of 2.0e9 keeps the value within an int, and a negative or
                // NaN delay gives 0.
                const double milliseconds = std::ceil(seconds * 1000.0);
                const int interval = milliseconds > 0 ? static_cast<int>(std::min(milliseconds, 2.0e9)) : 0;
                QTimer::singleShot(interval, app, std::move(work));
            }
        },
        [](Work work) { QThreadPool::globalInstance()->start(std::move(work)); },
    };
}

Notes::Notes(Sources sources, Queues queues)
    : state_(std::make_shared<State>(State{std::move(sources), std::move(queues), Wording{}, Present{}})) {}

void Notes::configure(Wording wording, Present present) {
    state_->wording = std::move(wording);
    state_->present = std::move(present);
}

Wording Notes::wording() const {
    return state_->wording;
}

void Notes::showIfNeeded() {
    std::shared_ptr<State> state = state_;
    if (!state->sources.endedBadly()) {
        return;
    }
    std::optional<MarblethCore::LastRun::Record> record = state->sources.previous();
    if (!record) {
        return;
    }
    // A recorded hang already holds all the note needs, so nothing is searched for; only the
    // display waits.
    if (record->hang) {
        state->queues.after(hangNoteDelay, [state, hang = *record->hang, version = record->version] {
            state->show(Model{Model::Kind::hang, version, hangSummary(hang, version, state->sources.name())});
        });
        return;
    }
    // The start of the failed run is the lower bound, which keeps an older crash from being taken
    // for this one.
    lookForCrash(state, record->started, record->version, {searchDelays.begin(), searchDelays.end()});
}

void Notes::showLatest(std::function<void(bool presented)> shown) {
    std::shared_ptr<State> state = state_;
    state->queues.background([state, shown = std::move(shown)]() mutable {
        // The earliest date there is, so a report of whatever age qualifies.
        std::optional<Summary> found = state->sources.latestReport(System::Date::min());
        state->queues.main([state, found = std::move(found), shown = std::move(shown)] {
            const std::string version = state->sources.version();
            const std::vector<Hang> hangs = state->sources.recentHangs();
            bool presented = true;
            // The first hang wins when there is no crash report or the report is older: a crash at
            // 10:00 gives way to a hang at 10:05. With equal times the crash is shown.
            if (!hangs.empty() && (!found || found->date < hangs.front().since)) {
                const Hang& hang = hangs.front();
                state->show(Model{Model::Kind::hang, version, hangSummary(hang, version, state->sources.name())});
            } else if (found) {
                state->show(Model{Model::Kind::crash, version, found->text});
            } else {
                // A window that says it quit unexpectedly would be wrong about a run that never did.
                presented = false;
            }
            if (shown) {
                shown(presented);
            }
        });
    });
}

void Notes::report(const Model& model, std::function<void(std::string)> completion) {
    // Without a diagnostics source the report is the summary alone, still handed over through the
    // main queue. `completion` is called unchecked on both paths, so it must not be empty.
    if (!state_->sources.diagnostics) {
        state_->queues.main(
            [text = reportText(model.summary, ""), completion = std::move(completion)] { completion(text); });
        return;
    }
    state_->sources.diagnostics([summary = model.summary, completion = std::move(completion)](
                                    const std::string& diagnostics) { completion(reportText(summary, diagnostics)); });
}

std::string hangSummary(const Hang& hang, const std::string& version) {
    return hangSummary(hang, version, MarblethCore::AppIdentity::current().name);
}

std::string hangSummary(const Hang& hang, const std::string& version, const std::string& name) {
    // A hang without a duration is one the application never came back from.
    const std::string duration = hang.seconds ? "for " + oneDecimal(*hang.seconds) + " s" : "until it was quit";
    std::string text = name + " " + version + " stopped responding at " +
                       System::LocalTime::abbreviatedDateTime(hang.since) + ", " + duration + ".\n\nMain thread:";
    for (std::size_t i = 0; i < hang.stack.size(); ++i) {
        // Pads the frame number to three characters so the frames line up in a monospaced font: 7
        // gets two spaces, 12 gets one.
        std::string index = std::to_string(i).substr(0, 3);
        index.resize(3, ' ');
        text += "\n" + index + " " + hang.stack[i];
    }
    return text;
}

// Markdown: the fence keeps the summary's line breaks and spacing as they are, while the
// diagnostics follow outside it with their own formatting.
std::string reportText(const std::string& summary, const std::string& diagnostics) {
    return "## What happened\n\n```\n" + summary + "\n```\n\n" + diagnostics;
}

} // namespace Marbleth::CrashNote
