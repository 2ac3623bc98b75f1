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

constexpr std::size_t hangStackLines = 16;
constexpr double logMinutes = 10;

// What the application configured. Set at launch, but reports may be built on other threads, so it is guarded.
struct Configuration {
    std::mutex mutex;
    Gather gather;
    std::function<Accessibility()> accessibility;
    std::function<void(const std::string&)> pasteboard;
    Sources sources;
};

Configuration& configuration() {
    static Configuration shared;
    return shared;
}

Sources defaultSources() {
    return {currentFacts, [] { return RecentLog::text(logMinutes); }};
}

std::vector<std::string> environment(const Contribution& contribution, const Facts& facts) {
    std::vector<std::string> lines;
    std::string application = facts.name + " " + facts.version + " (" + facts.build + ")";
    if (!contribution.status.empty()) {
        application += ", " + contribution.status;
    }
    lines.push_back(std::move(application));
    lines.push_back(facts.system + " on " + facts.model + ", " + facts.processor);
    lines.insert(lines.end(), contribution.setup.begin(), contribution.setup.end());

    std::string settings;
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
        if (!entries.empty()) {
            entries += '\n';
        }
        entries += System::LocalTime::abbreviatedDateTime(hang.since) + ", " +
                   (hang.seconds ? System::Numbers::fixed(*hang.seconds, 1) + " s" : std::string("?")) + ":\n";
        for (std::size_t i = 0; i < hang.stack.size() && i < hangStackLines; ++i) {
            entries += "  " + hang.stack[i] + "\n";
        }
    }
    return "### Recent hangs\n```\n" + entries + "```\n\n";
}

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
    std::function<Accessibility()> accessibility;
    {
        Configuration& shared = configuration();
        std::lock_guard lock(shared.mutex);
        gather = shared.gather;
        sources = shared.sources.facts ? shared.sources : defaultSources();
        accessibility = shared.accessibility;
    }
    // A gather that answers twice still gives one report.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto arrived = [&main, deliver = std::move(deliver), sources, accessibility,
                    answered](Contribution contribution) mutable {
        if (answered->exchange(true)) {
            return;
        }
        Facts facts = sources.facts();
        if (accessibility) {
            facts.accessibility = accessibility();
        }
        std::string report = text(contribution, facts, sources.log ? sources.log() : std::string());
        main.post([deliver = std::move(deliver), report = std::move(report)] { deliver(report); });
    };
    if (gather) {
        gather(std::move(arrived));
    } else {
        arrived(Contribution{});
    }
}

} // namespace

void configure(Gather gather) {
    Configuration& shared = configuration();
    std::lock_guard lock(shared.mutex);
    shared.gather = std::move(gather);
}

void configureAccessibility(std::function<Accessibility()> read) {
    Configuration& shared = configuration();
    std::lock_guard lock(shared.mutex);
    shared.accessibility = std::move(read);
}

void configurePasteboard(std::function<void(const std::string&)> put) {
    Configuration& shared = configuration();
    std::lock_guard lock(shared.mutex);
    shared.pasteboard = std::move(put);
}

Sources setSources(Sources sources) {
    Configuration& shared = configuration();
    std::lock_guard lock(shared.mutex);
    Sources previous = shared.sources.facts ? std::move(shared.sources) : defaultSources();
    shared.sources = std::move(sources);
    return previous;
}

Facts currentFacts() {
    const MarblethCore::AppIdentity& app = MarblethCore::AppIdentity::current();
    Facts facts;
    facts.name = app.name;
    facts.version = app.version();
    facts.build = MarblethCore::BundleInfo::main().text("CFBundleVersion").value_or("?");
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
    build(main, [then = std::move(then)](std::string report) {
        std::function<void(const std::string&)> put;
        {
            Configuration& shared = configuration();
            std::lock_guard lock(shared.mutex);
            put = shared.pasteboard;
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
    build(main, [completion = std::move(completion)](std::string report) {
        const std::filesystem::path folder = System::Paths::caches();
        const std::filesystem::path file = folder / "diagnostics.md";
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

std::string text(const Contribution& contribution, const Facts& facts, const std::string& log) {
    std::string report = "## " + facts.name + " diagnostics\n\n";
    for (const std::string& line : environment(contribution, facts)) {
        report += "- " + line + "\n";
    }
    report += "\n";
    report += hangReport(facts.hangs);

    std::vector<Section> sections = contribution.sections;
    sections.push_back({"Recent log", log, ""});
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (i > 0) {
            report += "\n\n";
        }
        report += "### " + sections[i].title + "\n```" + sections[i].language + "\n" + sections[i].text + "\n```";
    }
    return report;
}

std::string json(const System::Json::Value& value) {
    if (!finite(value)) {
        return "?";
    }
    return System::Json::dump(value, 2);
}

} // namespace Marbleth::Diagnostics
