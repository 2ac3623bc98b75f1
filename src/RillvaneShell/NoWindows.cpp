/*
 * Answers each request for a window with a sentence instead. The show methods differ only in the
 * phrase they build from their arguments; each hands it to note, which sends the same message to
 * the lifecycle log and to standard error. Nothing is kept between calls, so they can come in any
 * order.
 */
#include "RillvaneShell/NoWindows.h"

#include "MarblethCore/Log.h"
#include "System/Unicode.h"

#include <cstdio>

namespace Rillvane {

void NoWindows::note(const std::string& what) {
    MarblethCore::Log::lifecycle()([&] { return "no window in this build for " + what; });
    std::fprintf(stderr, "Rillvane: no window in this build for %s\n", what.c_str());
}

void NoWindows::showWelcome() {
    note("the Welcome window");
}

void NoWindows::showWhatsNew(const std::vector<Marbleth::WhatsNew::Release>& releases) {
    note("What's New (" + std::to_string(releases.size()) + " releases)");
}

// Only the presence of a referrer is told, not its address, and the links are given as a count:
// one gives "1 link", none gives "0 links".
void NoWindows::showAdd(const std::vector<System::Url>& links, const std::optional<System::Url>& referrer) {
    std::string what = "New Download with " + std::to_string(links.size()) + (links.size() == 1 ? " link" : " links");
    if (referrer) {
        what += " and a referrer";
    }
    note(what);
}

// The test is for a value being there, not for its size, so download 0 would still be named.
void NoWindows::showDownloads(std::optional<std::int64_t> select) {
    note(select ? "the Downloads window with download " + std::to_string(*select) + " selected"
                : std::string("the Downloads window"));
}

void NoWindows::showSettings(SettingsPane pane) {
    // The pane by its case name, as links and the command line name it.
    note("the settings, pane " + System::Unicode::lower(title(pane)));
}

void NoWindows::showCrashNote(const Marbleth::CrashNote::Model& model) {
    note(std::string(model.kind == Marbleth::CrashNote::Model::Kind::crash ? "the crash note" : "the hang note") +
         " of version " + model.version + ":\n" + model.summary);
}

} // namespace Rillvane
