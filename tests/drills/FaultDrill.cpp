// Downloads of a multi-piece file from a server that misbehaves in one way per case: connections reset or cut
// mid-piece, stalls longer than the idle timeout, busy answers with Retry-After, a file that changes under a
// running download (or while the app is away), ranges ignored, wrong Content-Range, bodies past their span, chunks
// beside a length, heads no try reads otherwise, and redirects that lead nowhere. Each ends finished with the
// server's bytes and nothing else in the folder, or failed with the engine's sentence; never finished with wrong
// bytes.

#include "Drill.h"
#include "support/ScriptedOrigin.h"

#include <functional>
#include <iostream>
#include <map>
#include <sstream>

namespace Drills {
namespace {

using Origin = TestSupport::ScriptedOrigin;
using Fault = Origin::Fault;
using Kind = Fault::Kind;
using Range = Fault::Range;
using namespace std::string_literals;

constexpr std::int64_t mebibyte = 1024 * 1024;
constexpr std::int64_t fileSize = 6 * mebibyte; // six pieces of the smallest size at eight connections

// The engine's sentences, as it words them.
const std::string changedSentence = "The file changed on the server, so this download stopped.";
const std::string wrongFirstPartSentence = "The server sent a part of the file that wasn't asked for.";
const std::string busySentence = "The server is busy (503).";
const std::string redirectLoopSentence = "The server sent the download round in circles.";
const std::string otherSchemeSentence = "The link leads to a kind of address Rillvane can't download.";
const std::string wrongPartSentence = "The server sent the wrong part of the file.";

// A request for a piece after the first: the probe and a retried first piece ask from byte 0 or near it.
bool laterPiece(const Origin::Request& request) {
    return request.from && *request.from >= mebibyte;
}

// A script that gives `fault` to the first `times` requests `which` picks, and serves the rest as they are.
Origin::Script firstOf(int times, std::function<bool(const Origin::Request&)> which, Fault fault) {
    auto left = std::make_shared<int>(times);
    return [=](const Origin::Request& request) {
        if (*left > 0 && which(request)) {
            --*left;
            return fault;
        }
        return Fault{};
    };
}

// Several scripts in turn; the first that spoils a request decides.
Origin::Script each(std::vector<Origin::Script> scripts) {
    return [scripts = std::move(scripts)](const Origin::Request& request) {
        for (const auto& script : scripts) {
            Fault fault = script(request);
            if (fault.spoils()) {
                return fault;
            }
        }
        return Fault{};
    };
}

bool probe(const Origin::Request& request) {
    return request.number == 1;
}

// A server that says it sends parts and then answers every request with the whole file.
Origin::Script wholeAlways() {
    return [](const Origin::Request&) { return Fault{.kind = Kind::whole}; };
}

Origin::Options ignoringRanges(Origin::Validator validator, std::int64_t bytesPerSecond = 2 * mebibyte) {
    Origin::Options options;
    options.bytesPerSecond = bytesPerSecond;
    options.validator = validator;
    return options;
}

struct FaultCase {
    std::string name;
    Origin::Options options;
    std::function<Origin::Script()> script; // a fresh script, with fresh counters, per run
    int faultsAtLeast;                      // answers that must have met a fault, or the case tried nothing
    std::string ending;                     // "finished" or "failed"
    std::string reason = {};                // the failed state's sentence
    std::chrono::seconds timeout = 60s;
    bool keepsPartial = false; // a failure that keeps the bytes fetched so far for a later resume
    std::optional<std::size_t> requests = std::nullopt; // how many the server must have answered: 1 fails at once
};

std::ostream& operator<<(std::ostream& out, const FaultCase& example) {
    return out << example.name;
}

Origin::Options with(std::function<void(Origin::Options&)> change) {
    Origin::Options options;
    options.bytesPerSecond = 2 * mebibyte;
    change(options);
    return options;
}

const Origin::Options paced = with([](Origin::Options&) {});

Fault resetAfter(std::int64_t bytes) {
    return Fault{.kind = Kind::reset, .bytes = bytes};
}

Fault busy() {
    return Fault{.kind = Kind::status, .status = 503, .headers = "Retry-After: 1\r\n"};
}

Fault changeTo(std::string bytes) {
    return Fault{.changeTo = std::move(bytes)};
}

const std::vector<FaultCase>& cases() {
    static const std::vector<FaultCase> all{
        {"ConnectionsResetMidPiece", paced,
         [] {
             return each({firstOf(1, probe, resetAfter(300 * 1024)), firstOf(1, laterPiece, resetAfter(200 * 1024)),
                          firstOf(1, laterPiece, resetAfter(0)), firstOf(1, laterPiece, Fault{.kind = Kind::drop})});
         },
         4, "finished"},
        {"ConnectionsCutShort", paced,
         [] {
             return each({firstOf(1, laterPiece, Fault{.kind = Kind::cut, .bytes = 150 * 1024}),
                          firstOf(1, laterPiece, Fault{.kind = Kind::garbage})});
         },
         2, "finished"},
        {"CutShortWithoutRanges", with([](Origin::Options& options) {
             options.ranges = false;
             options.acceptRanges = false;
         }),
         [] { return firstOf(1, probe, Fault{.kind = Kind::cut, .bytes = mebibyte}); }, 1, "finished"},
        {"UnknownTotalAndAReset", paced,
         [] {
             // Every answer names no total; the first is also reset part of the way.
             return each({firstOf(1, probe, Fault{.kind = Kind::reset, .bytes = mebibyte, .range = Range::starTotal}),
                          [](const Origin::Request&) { return Fault{.range = Range::starTotal}; }});
         },
         2, "finished"},
        // One stall in the middle of a body and one before any answer, side by side: each costs the idle timeout.
        {"StallsLongerThanTheIdleTimeout",
         paced,
         [] {
             return each({firstOf(1, laterPiece, Fault{.kind = Kind::stall, .bytes = 128 * 1024, .pause = 40s}),
                          firstOf(1, laterPiece, Fault{.kind = Kind::silence, .pause = 40s})});
         },
         2,
         "finished",
         {},
         100s},
        // A server without ranges that breaks off half way on every try: each try starts again from byte 0, so
        // only getting further would earn fresh retries, and the ninth try ends the download saying where it breaks.
        {"BreaksOffHalfWayWithoutRanges", with([](Origin::Options& options) {
             options.ranges = false;
             options.acceptRanges = false;
             options.bytesPerSecond = 8 * mebibyte;
         }),
         [] {
             return Origin::Script(
                 [](const Origin::Request&) { return Fault{.kind = Kind::cut, .bytes = fileSize / 2}; });
         },
         9, "failed", "The server keeps breaking off at 3.1 MB of 6.3 MB and can't resume: try again later.", 240s,
         true, 9},
        {"BusyWithRetryAfter", paced,
         [] {
             return each({firstOf(1, probe, busy()), firstOf(3, laterPiece, busy())});
         },
         4, "finished"},
        // Busy for every piece after the first: each answer halves the connections and waits the second it asks;
        // once the first piece is in, nothing moves and the ninth failure in a row ends the download, keeping the
        // bytes it has.
        {"BusyForEver", paced, [] { return firstOf(1000, laterPiece, busy()); }, 9, "failed", busySentence, 60s, true},
        {"ChangesWhileRunningAndHonoursIfRange", paced,
         [] { return firstOf(1, laterPiece, changeTo(TestSupport::patternBytes(fileSize, drillSeed() + 1))); }, 1,
         "failed", changedSentence},
        {"ChangesWhileRunningAndIgnoresIfRange", with([](Origin::Options& options) { options.ifRange = false; }),
         [] { return firstOf(1, laterPiece, changeTo(TestSupport::patternBytes(fileSize, drillSeed() + 1))); }, 1,
         "failed", changedSentence},
        {"ChangesWhileRunningWithOnlyLastModified",
         with([](Origin::Options& options) { options.validator = Origin::Validator::lastModified; }),
         [] { return firstOf(1, laterPiece, changeTo(TestSupport::patternBytes(fileSize, drillSeed() + 1))); }, 1,
         "failed", changedSentence},
        {"ChangesWhileRunningWithAWeakETag",
         with([](Origin::Options& options) { options.validator = Origin::Validator::weakETag; }),
         [] { return firstOf(1, laterPiece, changeTo(TestSupport::patternBytes(fileSize, drillSeed() + 1))); }, 1,
         "failed", changedSentence},
        {"ChangesSizeWhileRunningWithoutValidators",
         with([](Origin::Options& options) { options.validator = Origin::Validator::none; }),
         [] {
             return firstOf(1, laterPiece, changeTo(TestSupport::patternBytes(fileSize + 100'000, drillSeed() + 1)));
         },
         1, "failed", changedSentence},
        {"IgnoresRangesFromTheStart", with([](Origin::Options& options) {
             options.ranges = false;
             options.acceptRanges = false;
         }),
         [] { return Origin::Script([](const Origin::Request&) { return Fault{}; }); }, 0, "finished"},
        // Whole answers that name the version asked for come from a server that ignores ranges: once no other
        // connection runs, such an answer is taken as the file from its first byte, on one connection.
        {"IgnoresRangesAfterARangedProbe", ignoringRanges(Origin::Validator::strongETag), wholeAlways, 2, "finished"},
        {"IgnoresRangesAfterARangedProbeWithAWeakETag", ignoringRanges(Origin::Validator::weakETag), wholeAlways, 2,
         "finished"},
        {"IgnoresRangesAfterARangedProbeWithOnlyLastModified", ignoringRanges(Origin::Validator::lastModified),
         wholeAlways, 2, "finished"},
        {"IgnoresRangesAfterARangedProbeWithoutValidators", ignoringRanges(Origin::Validator::none), wholeAlways, 2,
         "finished"},
        // A whole answer that names another version is a changed file.
        {"IgnoresRangesAfterARangedProbeAndChanges", ignoringRanges(Origin::Validator::strongETag),
         [] {
             return each(
                 {firstOf(1, laterPiece,
                          Fault{.kind = Kind::whole, .changeTo = TestSupport::patternBytes(fileSize, drillSeed() + 1)}),
                  wholeAlways()});
         },
         2, "failed", changedSentence},
        // Whole answers to the first two piece requests: the first, while the probe still runs, lowers the
        // connections; the second, alone, becomes the file.
        {"IgnoresRangesTwiceWithAWeakETag",
         with([](Origin::Options& options) { options.validator = Origin::Validator::weakETag; }),
         [] { return firstOf(2, laterPiece, Fault{.kind = Kind::whole}); }, 2, "finished"},
        {"ProbeAnsweredWhole", paced, [] { return firstOf(1, probe, Fault{.kind = Kind::whole}); }, 1, "finished"},
        {"ContentRangeStartsElsewhere", paced,
         [] {
             return each({firstOf(1, laterPiece, Fault{.range = Range::shifted, .by = 1}),
                          firstOf(1, laterPiece, Fault{.range = Range::shifted, .by = -1})});
         },
         2, "finished"},
        {"ContentRangeLongerThanAsked", paced, [] { return firstOf(3, laterPiece, Fault{.range = Range::longer}); }, 3,
         "finished"},
        {"ContentRangeShorterThanAsked", paced,
         [] {
             return each({firstOf(1, probe, Fault{.range = Range::shorter, .by = 100 * 1024}),
                          firstOf(2, laterPiece, Fault{.range = Range::shorter, .by = 100 * 1024})});
         },
         3, "finished"},
        {"ContentRangeWithAWrongTotal", paced,
         [] { return firstOf(1, laterPiece, Fault{.range = Range::wrongTotal, .by = 1}); }, 1, "failed",
         changedSentence},
        // Bodies that run past the span their Content-Range names, the bytes past it spoiled: none of those is ever
        // written. Twice, then honest answers: the pieces are asked again and the file arrives whole.
        {"ABodyRunsPastItsSpan", paced,
         [] {
             return each({firstOf(1, probe, Fault{.range = Range::pastItsSpan, .by = 100 * 1024}),
                          firstOf(1, laterPiece, Fault{.range = Range::pastItsSpan, .by = 10})});
         },
         2, "finished"},
        // Every answer does it: each brings its ten bytes, none earns a fresh retry, and the ninth failure ends the
        // download with the bytes it has, every one of them the server's.
        {"EveryBodyRunsPastItsSpan", paced,
         [] {
             return Origin::Script([](const Origin::Request&) { return Fault{.range = Range::pastItsSpan, .by = 10}; });
         },
         9, "failed", wrongPartSentence, 240s, true},
        // Chunks with a length of 3 beside them, from a server without ranges: the chunks frame the body, so the
        // length is no size, and what arrives whole is the file.
        {"ChunksBesideALength", with([](Origin::Options& options) {
             options.ranges = false;
             options.acceptRanges = false;
         }),
         [] { return Origin::Script([](const Origin::Request&) { return Fault{.kind = Kind::chunked, .bytes = 3}; }); },
         1, "finished"},
        // Heads no later try reads otherwise fail at the first answer, saying which, and leave nothing behind.
        {"ALengthBelowZero", paced,
         [] {
             return firstOf(1, probe, Fault{.kind = Kind::status, .status = 200, .headers = "Content-Length: -5\r\n"});
         },
         1, "failed", "The server sent a length Rillvane can't read.", 30s, false, 1},
        {"ANulInAHeader", paced,
         [] { return firstOf(1, probe, Fault{.kind = Kind::status, .status = 200, .headers = "X-Name: a\0b\r\n"s}); },
         1, "failed", "The server's answer holds a header Rillvane can't read.", 30s, false, 1},
        {"ProbeAnsweredFromTheWrongPlace", paced,
         [] { return firstOf(1, probe, Fault{.range = Range::shifted, .by = 100}); }, 1, "failed",
         wrongFirstPartSentence},
    };
    return all;
}

class FaultDrillBase : public Drill {
protected:
    // Waits until the download is finished or failed; its last entry either way.
    System::Json::Value ended(std::int64_t id, std::chrono::milliseconds timeout) const {
        System::Json::Value last = nullptr;
        waitUntil(
            [&] {
                last = entry(id);
                const std::string now = last.is_object() ? last.value("state", "") : "";
                return now == "finished" || now == "failed";
            },
            timeout);
        return last;
    }

    // The saved record of a download; null when the list does not hold it.
    System::Json::Value savedRecord(std::int64_t id) const {
        for (const auto& record : savedList().value("downloads", System::Json::Value::array())) {
            if (record.value("id", std::int64_t{-1}) == id) {
                return record;
            }
        }
        return nullptr;
    }

    static std::string requestsText(const Origin& origin) {
        std::ostringstream text;
        for (const auto& one : origin.served()) {
            text << "#" << one.request.number << " " << (one.request.from ? std::to_string(*one.request.from) : "-")
                 << "-" << (one.request.to ? std::to_string(*one.request.to) : "") << " -> " << one.status << " fault "
                 << static_cast<int>(one.fault.kind) << "/" << static_cast<int>(one.fault.range)
                 << (one.changed ? " (changed)" : "") << " v" << one.version << "\n";
        }
        return text.str();
    }

    // The end checks of download 1, whose last list entry is `last`: finished with exactly `wanted` under its
    // name and nothing else in the folder, or failed with `reason` and nothing in the folder. Either way no file
    // under a final name holds other bytes.
    void expectEnding(const System::Json::Value& last, const std::string& ending, const std::string& reason,
                      const std::string& wanted, const std::string& detail, bool keepsPartial = false) const {
        const std::string state = last.value("state", "");
        for (const std::string& name : filesIn(downloads)) {
            if (!name.ends_with(".rillvane")) {
                EXPECT_EQ(state, "finished") << "a file in place without a finished download: " << name << "\n"
                                             << detail;
                EXPECT_TRUE(fileText(downloads / name) == wanted) << name << " holds other bytes\n" << detail;
            }
        }
        EXPECT_EQ(state, ending) << detail;
        // The list is written behind the engine's back: its last save comes a moment after the state changed.
        System::Json::Value saved = nullptr;
        waitUntil(
            [&] {
                try {
                    saved = savedRecord(1);
                } catch (const std::exception&) {
                    saved = nullptr;
                }
                return saved.is_object() && saved.value("state", System::Json::Value::object()).contains(ending);
            },
            10s);
        ASSERT_TRUE(saved.is_object()) << "the saved list lost the download";
        EXPECT_TRUE(saved.value("state", System::Json::Value::object()).contains(ending))
            << System::Json::dump(saved, 0);
        if (keepsPartial) {
            // What was fetched stays, and every byte a saved piece counts as done is the server's.
            EXPECT_EQ(last.value("reason", ""), reason) << detail;
            EXPECT_EQ(filesIn(downloads), std::vector<std::string>{"drill.bin.rillvane"}) << detail;
            const std::string partial = fileText(downloads / "drill.bin.rillvane");
            ASSERT_EQ(partial.size(), wanted.size());
            std::int64_t done = 0;
            for (const auto& piece : saved.value("pieces", System::Json::Value::array())) {
                const auto start = piece.value("start", std::int64_t{0});
                const auto count = piece.value("done", std::int64_t{0});
                ASSERT_LE(start + count, static_cast<std::int64_t>(wanted.size()));
                EXPECT_TRUE(partial.compare(static_cast<std::size_t>(start), static_cast<std::size_t>(count), wanted,
                                            static_cast<std::size_t>(start), static_cast<std::size_t>(count)) == 0)
                    << "piece at " << start << " counts bytes that are not the server's";
                done += count;
            }
            EXPECT_GT(done, 0);
            return;
        }
        EXPECT_FALSE(saved.contains("partial")) << System::Json::dump(saved, 0);
        if (ending == "finished") {
            EXPECT_EQ(last.value("downloaded", std::int64_t{-1}), static_cast<std::int64_t>(wanted.size())) << detail;
            EXPECT_EQ(last.value("file", ""), (downloads / "drill.bin").string());
            EXPECT_EQ(filesIn(downloads), std::vector<std::string>{"drill.bin"}) << detail;
            EXPECT_EQ(sha256(fileText(downloads / "drill.bin")), sha256(wanted)) << detail;
        } else {
            EXPECT_EQ(last.value("reason", ""), reason) << detail;
            // A changed file's bytes are thrown away; a download failed at its probe never made a file.
            EXPECT_EQ(filesIn(downloads), std::vector<std::string>{}) << detail;
            EXPECT_EQ(saved.value("pieces", System::Json::Value::array()).size(), 0u) << System::Json::dump(saved, 0);
        }
    }

    static std::string figures(const std::string& name, const Origin& origin, const System::Json::Value& last) {
        const std::string state = last.value("state", "");
        const std::string reason = last.value("reason", "");
        return "drill figures: faulty server, " + name + ": " + std::to_string(origin.faults()) + " faults met in " +
               std::to_string(origin.served().size()) + " requests, ended " + state +
               (reason.empty() ? "" : " (\"" + reason + "\")") +
               (state == "finished"
                    ? ", " + std::to_string(last.value("downloaded", std::int64_t{0})) + " bytes equal to the server's"
                    : "") +
               ", 0 wrong files\n";
    }

    std::string detail(const System::Json::Value& last, const Origin& origin) const {
        return "seed " + std::to_string(drillSeed()) + ", entry " + System::Json::dump(last, 0) + "\nrequests:\n" +
               requestsText(origin);
    }
};

class FaultDrill : public FaultDrillBase, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultDrill, EndsAsTheEngineSays) {
    const FaultCase& example = GetParam();
    const std::string source = TestSupport::patternBytes(fileSize, drillSeed());
    Origin origin(source, example.options, example.script());

    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    const ToolRun added = tool({"add", origin.url("/files/drill.bin"), "--to", downloads.string()});
    ASSERT_EQ(added.status, 0) << added.err;
    ASSERT_EQ(added.out, "Added download 1\n");

    const System::Json::Value last = ended(1, example.timeout);
    ASSERT_TRUE(last.is_object()) << "the app stopped answering\n" << app.output();
    expectEnding(last, example.ending, example.reason, source, detail(last, origin), example.keepsPartial);
    EXPECT_GE(origin.faults(), example.faultsAtLeast) << "the fault was never met\n" << detail(last, origin);
    if (example.requests) {
        EXPECT_EQ(origin.served().size(), *example.requests) << detail(last, origin);
    }
    std::cout << figures(example.name, origin, last);

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultDrill, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// A server that says it sends parts and then sends every answer whole, and the app killed outright while it writes
// the whole answer into the partial file: the list it leaves says the download starts over, and the next run
// fetches the file again and ends with the server's bytes. The partial file never grows past the file's size.
struct KilledCase {
    std::string name;
    Origin::Validator validator;
};

std::ostream& operator<<(std::ostream& out, const KilledCase& example) {
    return out << example.name;
}

class FaultDrillRangesIgnoredAcrossAKill : public FaultDrillBase, public testing::WithParamInterface<KilledCase> {
protected:
    // Waits until `done` holds, noting the largest partial file seen meanwhile.
    bool watchPartial(const std::function<bool()>& done, std::chrono::milliseconds timeout, std::uintmax_t& largest) {
        return waitUntil(
            [&] {
                std::error_code error;
                const auto size = std::filesystem::file_size(downloads / "drill.bin.rillvane", error);
                if (!error) {
                    largest = std::max(largest, size);
                }
                return done();
            },
            timeout);
    }
};

TEST_P(FaultDrillRangesIgnoredAcrossAKill, StartsOverAndEndsWithTheServersBytes) {
    const KilledCase& example = GetParam();
    const std::string source = TestSupport::patternBytes(fileSize, drillSeed());
    // Slow enough that the kill comes well inside the whole answer.
    Origin origin(source, ignoringRanges(example.validator, mebibyte), wholeAlways());
    std::uintmax_t largest = 0;
    std::int64_t downloadedAtKill = 0;
    {
        AppProcess app(logFile("first"));
        ASSERT_TRUE(app.waitUntilServing()) << app.output();
        ASSERT_EQ(tool({"add", origin.url("/files/drill.bin"), "--to", downloads.string()}).out, "Added download 1\n");
        // Before the whole answer is taken at most the first piece is in, a mebibyte; past two, it is being taken.
        ASSERT_TRUE(watchPartial(
            [&] {
                const System::Json::Value found = entry(1);
                downloadedAtKill = found.is_object() ? found.value("downloaded", std::int64_t{0}) : 0;
                return downloadedAtKill >= 2 * mebibyte;
            },
            30s, largest))
            << requestsText(origin) << app.output();
        app.signal(SIGKILL);
        ASSERT_EQ(app.waitForExit(10s), 128 + SIGKILL);
    }
    ASSERT_LT(downloadedAtKill, fileSize) << "the kill came after the end";
    // Emptied for the whole answer, the partial file holds what that answer wrote, not the file's full size.
    EXPECT_LT(std::filesystem::file_size(downloads / "drill.bin.rillvane"), source.size());
    const System::Json::Value kept = savedRecord(1);
    ASSERT_TRUE(kept.is_object());
    EXPECT_NE(kept.value("resumable", true), true) << "the list still counts pieces the whole answer overwrote\n"
                                                   << System::Json::dump(kept, 0);
    const std::size_t before = origin.served().size();

    AppProcess app(logFile("second"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    System::Json::Value last = nullptr;
    watchPartial(
        [&] {
            last = entry(1);
            const std::string now = last.is_object() ? last.value("state", "") : "";
            return now == "finished" || now == "failed";
        },
        60s, largest);
    ASSERT_TRUE(last.is_object()) << "the app stopped answering\n" << app.output();
    expectEnding(last, "finished", {}, source, detail(last, origin));
    EXPECT_EQ(std::filesystem::file_size(downloads / "drill.bin"), source.size());
    EXPECT_LE(largest, source.size()) << "the partial file grew past the file";
    // The next run starts over: its first request asks from byte 0 again.
    const auto served = origin.served();
    ASSERT_GT(served.size(), before);
    EXPECT_EQ(served[before].request.from.value_or(0), 0) << detail(last, origin);
    std::cout << "drill figures: faulty server, ranges ignored, killed at " << downloadedAtKill << " bytes, "
              << example.name << ": " << served.size() << " requests, ended " << last.value("state", "")
              << ", largest partial file " << largest << " of " << source.size() << " bytes, "
              << last.value("downloaded", std::int64_t{0}) << " bytes equal to the server's\n";

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
}

INSTANTIATE_TEST_SUITE_P(Killed, FaultDrillRangesIgnoredAcrossAKill,
                         testing::ValuesIn(std::vector<KilledCase>{
                             {"WithoutValidators", Origin::Validator::none},
                             {"WithAStrongETag", Origin::Validator::strongETag},
                             {"WithAWeakETag", Origin::Validator::weakETag},
                             {"WithOnlyLastModified", Origin::Validator::lastModified},
                         }),
                         [](const testing::TestParamInfo<KilledCase>& info) { return info.param.name; });

// The app quits while one connection of a download is stalled and starts again later: quitting waits neither for
// the stall nor for the idle timeout, and the download picks up its saved bytes and ends as the server's file then
// says: the same file finishes whole; a file replaced meanwhile is found changed and its old bytes thrown away.
struct AwayCase {
    std::string name;
    bool replaced; // the file is replaced while the app is away
    std::string ending;
    std::string reason = {};
};

std::ostream& operator<<(std::ostream& out, const AwayCase& example) {
    return out << example.name;
}

class FaultDrillAcrossARestart : public FaultDrillBase, public testing::WithParamInterface<AwayCase> {};

TEST_P(FaultDrillAcrossARestart, QuitsDuringAStallAndEndsAsTheServerSays) {
    const AwayCase& example = GetParam();
    const std::string source = TestSupport::patternBytes(fileSize, drillSeed());
    Origin origin(source, paced,
                  firstOf(1, laterPiece, Fault{.kind = Kind::stall, .bytes = 256 * 1024, .pause = 120s}));
    {
        AppProcess app(logFile("first"));
        ASSERT_TRUE(app.waitUntilServing()) << app.output();
        ASSERT_EQ(tool({"add", origin.url("/files/drill.bin"), "--to", downloads.string()}).out, "Added download 1\n");
        ASSERT_TRUE(waitUntil([&] { return origin.faults() == 1; }, 30s)) << requestsText(origin);
        // The stalled answer's first bytes are in and the other connection has moved on.
        ASSERT_TRUE(waitUntil([&] { return entry(1).value("downloaded", std::int64_t{0}) > mebibyte; }, 30s))
            << tool({"list"}).out;
        app.signal(SIGTERM);
        // Well below the stall and the idle timeout: quitting must not wait for either.
        ASSERT_EQ(app.waitForExit(20s), 0) << app.output();
    }
    EXPECT_EQ(filesIn(downloads), std::vector<std::string>{"drill.bin.rillvane"});
    const System::Json::Value kept = savedRecord(1);
    ASSERT_TRUE(kept.is_object());
    EXPECT_TRUE(kept.contains("partial")) << System::Json::dump(kept, 0);
    const std::size_t before = origin.served().size();
    if (example.replaced) {
        origin.replace(TestSupport::patternBytes(fileSize, drillSeed() + 1));
    }

    AppProcess app(logFile("second"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    const System::Json::Value last = ended(1, 60s);
    ASSERT_TRUE(last.is_object()) << "the app stopped answering\n" << app.output();
    expectEnding(last, example.ending, example.reason, source, detail(last, origin));
    // Picked up where it was: no request after the restart asks from the first byte again.
    const auto served = origin.served();
    for (std::size_t i = before; i < served.size(); ++i) {
        EXPECT_NE(served[i].request.from.value_or(0), 0) << detail(last, origin);
    }
    std::cout << figures("quit during a stall, " + example.name, origin, last);

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
}

INSTANTIATE_TEST_SUITE_P(Away, FaultDrillAcrossARestart,
                         testing::ValuesIn(std::vector<AwayCase>{
                             {"TheSameFile", false, "finished"},
                             {"AReplacedFile", true, "failed", changedSentence},
                         }),
                         [](const testing::TestParamInfo<AwayCase>& info) { return info.param.name; });

// Redirects the transport will not follow to the end: a loop, and a hop to a scheme other than http. Each try
// fails at the transport, the engine counts it as a transient failure and retries with its back-off until the
// ninth failure ends the download with the transport's sentence; nothing is ever written. The two run as separate
// tests so that their back-offs (up to about three minutes) overlap.
struct RedirectCase {
    std::string name;
    std::string path;
    std::string sentence;
    std::size_t requestsPerTry; // the link and the hops followed
};

void PrintTo(const RedirectCase& c, std::ostream* out) {
    *out << c.name;
}

class FaultDrillRedirects : public FaultDrillBase, public testing::WithParamInterface<RedirectCase> {};

TEST_P(FaultDrillRedirects, FailAtOnceWithTheTransportsSentenceAndWriteNothing) {
    if (!TestSupport::Nginx::installed()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    const RedirectCase& fault = GetParam();
    TestSupport::Nginx nginx;
    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    ASSERT_EQ(tool({"add", nginx.url(fault.path), "--to", downloads.string()}).out, "Added download 1\n");

    // Waiting can't mend a redirect that leads nowhere: the first failure is the last, without a retry.
    std::string ending;
    waitUntil(
        [&] {
            const System::Json::Value found = entry(1);
            if (found.is_object() && found.value("state", "") == "failed") {
                ending = found.value("reason", "");
                return true;
            }
            return false;
        },
        30s);
    EXPECT_EQ(ending, fault.sentence) << tool({"list"}).out;
    EXPECT_EQ(filesIn(downloads), std::vector<std::string>{});

    std::size_t hops = 0;
    for (const std::string& line : nginx.requests()) {
        hops += line.starts_with("GET " + fault.path + " 302") ? 1 : 0;
    }
    EXPECT_EQ(hops, fault.requestsPerTry);
    std::cout << "drill figures: faulty server, " << fault.name << ": failed after " << hops / fault.requestsPerTry
              << " try (\"" << ending << "\"), 0 files written\n";

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
}

INSTANTIATE_TEST_SUITE_P(Redirects, FaultDrillRedirects,
                         testing::ValuesIn(std::vector<RedirectCase>{
                             {"ARedirectLoop", "/loop", redirectLoopSentence, 1},
                             {"AHopToFtp", "/ftp", otherSchemeSentence, 1},
                         }),
                         [](const testing::TestParamInfo<RedirectCase>& info) { return info.param.name; });

} // namespace
} // namespace Drills
