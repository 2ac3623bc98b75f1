/*
 * Builds a Markdown report about the running application and delivers it on a main queue.
 * report(), copy() and write() differ only in what they do with the text; they share build(),
 * which copies the configuration, asks the gather operation for the application's part and, on the
 * thread that answers, reads the facts, filters the log and has text() join the parts. The
 * configuration is shared between threads, and its mutex is held while members are copied or
 * replaced, not while a configured function runs. Links and home paths are taken out of the log
 * alone; the contribution goes in as given.
 */
#include "Marbleth/Diagnostics.h"

#include "Marbleth/RecentLog.h"
#include "Marbleth/SystemFacts.h"
#include "MarblethCore/AppIdentity.h"
#include "System/AtomicFile.h"
#include "System/LocalTime.h"
#include "System/Numbers.h"
#include "System/Paths.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

namespace Marbleth::Diagnostics {
namespace {

// Caps the frames printed for each hang. Stacks run innermost first, so the outer frames are the
// ones dropped.
constexpr std::size_t hangStackLines = 16;
constexpr double logMinutes = 10;

// What the application configured. Set at launch, but reports may be built on other threads, so it is guarded.
struct Configuration {
    std::mutex mutex;
    Gather gather;
    std::function<void(const std::string&)> clipboard;
    Sources sources;
};

// The local static is made on first use under the language's own guard, so first calls may come
// from several threads at once.
Configuration& configuration() {
    static Configuration shared;
    return shared;
}

// Both entries are functions, so facts and log are read when a report is built, not when the
// sources are chosen.
Sources defaultSources() {
    return {currentFacts, [] { return RecentLog::text(logMinutes); }};
}

// The lines come without the leading "- ", which text() adds. The order is fixed: application,
// system, the contribution's setup lines, then accessibility.
std::vector<std::string> environment(const Contribution& contribution, const Facts& facts) {
    std::vector<std::string> lines;
    std::string application = facts.name + " " + facts.version + " (" + facts.build + ")";
    if (!contribution.status.empty()) {
        application += ", " + contribution.status;
    }
    lines.push_back(std::move(application));
    // A machine whose firmware names no model (a container, many boards) still reads as a sentence.
    lines.push_back(facts.system + " on " + (facts.model.empty() ? std::string("unknown") : facts.model) + ", " +
                    facts.processor);
    lines.insert(lines.end(), contribution.setup.begin(), contribution.setup.end());

    std::string settings;
    // Puts a comma before every name but the first: motion and transparency on give "Reduce
    // motion, Reduce transparency", and nothing on leaves the string empty, which prints as
    // "none".
    auto add = [&](bool on, const char* name) {
        if (on) {
            settings += settings.empty() ? name : std::string(", ") + name;
        }
    };
    add(facts.accessibility.reduceMotion, "Reduce motion");
    add(facts.accessibility.increaseContrast, "Increase contrast");
    add(facts.accessibility.reduceTransparency, "Reduce transparency");
    lines.push_back("Accessibility settings: " + (settings.empty() ? std::string("none") : settings));
    return lines;
}

// The fenced block of recent hangs, with its heading and the empty line after it; empty without hangs.
std::string hangReport(const std::vector<MarblethCore::LastRun::Hang>& hangs) {
    if (hangs.empty()) {
        return {};
    }
    std::string entries;
    for (const auto& hang : hangs) {
        // A blank line separates entries inside the one fence; the first gets none.
        if (!entries.empty()) {
            entries += '\n';
        }
        // A hang without a duration was still open when it was recorded, so it prints "?" where a
        // closed one prints, say, "3.2 s".
        entries += System::LocalTime::abbreviatedDateTime(hang.since) + ", " +
                   (hang.seconds ? System::Numbers::fixed(*hang.seconds, 1) + " s" : std::string("?")) + ":\n";
        for (std::size_t i = 0; i < hang.stack.size() && i < hangStackLines; ++i) {
            entries += "  " + hang.stack[i] + "\n";
        }
    }
    return "### Recent hangs\n```\n" + entries + "```\n\n";
}

// Walks arrays and objects down to their leaves and stops at the first NaN or infinity, so one bad
// number deep inside makes the whole value fail. Integers, strings and other leaves pass.
bool finite(const System::Json::Value& value) {
    if (value.is_number_float()) {
        return std::isfinite(value.get<double>());
    }
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (!finite(element)) {
                return false;
            }
        }
    }
    return true;
}

// Asks for the contribution and builds the report where it arrives; `deliver` gets the text on `main`.
void build(System::MainQueue& main, std::function<void(std::string)> deliver) {
    Gather gather;
    Sources sources;
    {
        // Works on copies from here on: a later configure() or setSources() doesn't change a
        // report under way, and the lock is free before gather runs, which may call back into this
        // namespace.
        Configuration& shared = configuration();
        std::lock_guard lock(shared.mutex);
        gather = shared.gather;
        // An empty `facts` function is the sign that no sources were set; the defaults then
        // replace both members, `log` included.
        sources = shared.sources.facts ? shared.sources : defaultSources();
    }
    // A gather that answers twice still gives one report.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto arrived = [&main, deliver = std::move(deliver), sources, answered](const Contribution& contribution) mutable {
        // The flag is shared through a pointer because std::function copies its target, and each
        // copy of this lambda must see the same one. The atomic exchange lets one caller through
        // even when two threads answer together.
        if (answered->exchange(true)) {
            return;
        }
        Facts facts = sources.facts();
        std::string log;
        // Sources without a log function leave the text empty; the "Recent log" section is still
        // written.
        if (sources.log) {
            std::filesystem::path home;
            try {
                home = System::Paths::home();
            } catch (const std::exception&) {
                // Without a home folder only links are taken out.
            }
            log = withoutLinksAndPaths(sources.log(), home);
        }
        std::string report = text(contribution, facts, log);
        // Posting, even when the contribution arrived on the main thread, is what keeps the
        // completion from running inside the caller's own call.
        main.post([deliver = std::move(deliver), report = std::move(report)] { deliver(report); });
    };
    if (gather) {
        gather(std::move(arrived));
    } else {
        // Without a gather operation the report is built right here on the calling thread, with an
        // empty contribution.
        arrived(Contribution{});
    }
}

// The closing quote that matches an opening quote at the end of `before`; empty when `before` ends in none.
std::string_view closingQuote(std::string_view before) {
    if (before.ends_with("\u201C")) {
        return "\u201D";
    }
    if (before.ends_with("\u2018")) {
        return "\u2019";
    }
    if (before.ends_with('"')) {
        return "\"";
    }
    if (before.ends_with('\'')) {
        return "'";
    }
    return {};
}

// Compares bytes instead of calling std::isspace, which depends on the locale and is undefined for
// the negative char values that UTF-8 bytes can have.
bool asciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Only `text` is folded, so `prefix` must be given in lower case. Bytes outside A to Z compare as
// they are.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The length of the link or path starting at the front of `rest`: to the quote closing one it follows, else to white
// space, less a sentence's full stop or comma.
std::size_t extent(std::string_view rest, std::string_view before) {
    if (const std::string_view quote = closingQuote(before); !quote.empty()) {
        const std::size_t end = rest.find(quote);
        const std::size_t line = rest.find('\n');
        // The closing quote counts only on the same line. An unmatched quote or apostrophe thus
        // falls through to the white space rule and can't swallow the log lines that follow.
        if (end != std::string_view::npos && (line == std::string_view::npos || end < line)) {
            return end;
        }
    }
    std::size_t end = 0;
    while (end < rest.size() && !asciiSpace(rest[end])) {
        ++end;
    }
    while (end > 0 && (rest[end - 1] == '.' || rest[end - 1] == ',' || rest[end - 1] == ';' || rest[end - 1] == ':')) {
        --end;
    }
    return end;
}

// The length of a link or home path starting at the front of `rest`, or 0 when none starts there. A path is in the
// home folder by the one rule that writes it from "~" (System::Paths::abbreviateTilde).
std::size_t privateLength(std::string_view rest, std::string_view before, const std::filesystem::path& home) {
    if (startsWithIgnoringCase(rest, "http://") || startsWithIgnoringCase(rest, "https://")) {
        return extent(rest, before);
    }
    if (rest.starts_with("~/")) {
        // "~/" counts only where a word can start, so the "~/" in "backup~/x" is left alone.
        // Absolute paths have no such condition and are found in the middle of a word too.
        const bool starts = before.empty() || asciiSpace(before.back()) || !closingQuote(before).empty() ||
                            before.back() == '(' || before.back() == '=';
        return starts ? extent(rest, before) : 0;
    }
    if (rest.starts_with('/')) {
        // The whole candidate is measured first, then tested against the home folder. One outside
        // it gives 0, and the caller moves on by a single byte.
        const std::size_t end = extent(rest, before);
        return System::Paths::abbreviateTilde(std::string(rest.substr(0, end)), home).starts_with('~') ? end : 0;
    }
    return 0;
}

} // namespace

std::string withoutLinksAndPaths(std::string_view log, const std::filesystem::path& home) {
    std::string out;
    out.reserve(log.size());
    std::size_t i = 0;
    while (i < log.size()) {
        // The text before the position is taken from the output, which ends in the same quote or
        // space as the input did. With home /home/u, the log `open "/home/u/a b.txt" failed`
        // copies up to the quote, finds a length of 15 there and becomes `open "[removed]"
        // failed`; the space in the name doesn't end the path because a quote opened it.
        const std::size_t length = privateLength(log.substr(i), std::string_view(out), home);
        if (length > 0) {
            out += removedMarker;
            i += length;
            continue;
        }
        out += log[i];
        ++i;
    }
    return out;
}

// Reports already started keep the operation they copied; the next one uses this one.
void configure(Gather gather) {
    Configuration& shared = configuration();
    std::lock_guard lock(shared.mutex);
    shared.gather = std::move(gather);
}

void configureClipboard(std::function<void(const std::string&)> put) {
    Configuration& shared = configuration();
    std::lock_guard lock(shared.mutex);
    shared.clipboard = std::move(put);
}

Sources setSources(Sources sources) {
    Configuration& shared = configuration();
    std::lock_guard lock(shared.mutex);
    // Hands back the defaults, not an empty value, when none were set, so the result can be passed
    // to setSources() again to restore what was in force.
    Sources previous = shared.sources.facts ? std::move(shared.sources) : defaultSources();
    shared.sources = std::move(sources);
    return previous;
}

Facts currentFacts() {
    const MarblethCore::AppIdentity& app = MarblethCore::AppIdentity::current();
    Facts facts;
    facts.name = app.name;
    facts.version = app.version();
    // A build entry that is absent becomes "?", so the first line of the report keeps its form.
    facts.build = MarblethCore::BuildInfo::main().text("build").value_or("?");
    facts.system = SystemFacts::operatingSystem();
    facts.model = SystemFacts::model();
    facts.processor = SystemFacts::processor();
    facts.hangs = MarblethCore::LastRun::recentHangs();
    return facts;
}

void report(System::MainQueue& main, std::function<void(std::string)> completion) {
    build(main, std::move(completion));
}

void copy(System::MainQueue& main, std::function<void()> then) {
    build(main, [then = std::move(then)](const std::string& report) {
        // The clipboard function is looked up on delivery, so one configured while the report was
        // being built is used. It is copied out and called without the lock, and `then` runs even
        // when none is set.
        std::function<void(const std::string&)> put;
        {
            Configuration& shared = configuration();
            std::lock_guard lock(shared.mutex);
            put = shared.clipboard;
        }
        if (put) {
            put(report);
        }
        if (then) {
            then();
        }
    });
}

void write(System::MainQueue& main, std::function<void(std::optional<std::filesystem::path>)> completion) {
    build(main, [completion = std::move(completion)](const std::string& report) {
        const std::filesystem::path folder = System::Paths::caches();
        const std::filesystem::path file = folder / "diagnostics.md";
        // Stays empty unless the write below finishes, which is how a failure reaches
        // `completion`.
        std::optional<std::filesystem::path> written;
        try {
            System::Paths::ensureFolder(folder);
        } catch (const std::filesystem::filesystem_error&) {
            // The write below fails too, and says so.
        }
        try {
            System::writeAtomically(file, report);
            written = file;
        } catch (const std::filesystem::filesystem_error&) {
        }
        if (completion) {
            completion(std::move(written));
        }
    });
}

// Puts the parts in order: heading, bullet lines, hangs, contributed sections, log. It reads
// nothing but its arguments, so equal parts give equal text.
std::string text(const Contribution& contribution, const Facts& facts, const std::string& log) {
    std::string report = "## " + facts.name + " diagnostics\n\n";
    for (const std::string& line : environment(contribution, facts)) {
        report += "- " + line + "\n";
    }
    report += "\n";
    report += hangReport(facts.hangs);

    std::vector<Section> sections = contribution.sections;
    // The log is added to a copy of the sections as the last one, so there is at least one section
    // and the loop below treats all alike.
    sections.push_back({"Recent log", log, ""});
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // The blank line goes before each section but the first, since the bullets or hangs
        // already end in one; the report therefore ends at a closing fence without a newline.
        if (i > 0) {
            report += "\n\n";
        }
        report += "### " + sections[i].title + "\n```" + sections[i].language + "\n" + sections[i].text + "\n```";
    }
    return report;
}

std::string json(const System::Json::Value& value) {
    // Checked before dumping, since JSON has no way to write NaN or infinity.
    if (!finite(value)) {
        return "?";
    }
    return System::Json::dump(value, 2);
}

} // namespace Marbleth::Diagnostics
