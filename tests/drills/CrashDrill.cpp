#include "Drill.h"

#include <array>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

// The application killed outright, again and again, while it downloads several files in pieces: every restart must
// find the saved list whole, serve, and pick each download up where the list left it; in the end every file is the
// server's file, once, under its own name.
namespace Drills {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int fileCount = 4;
constexpr int leastKills = 20;
constexpr int mostKills = 40;
constexpr std::int64_t slowRate = 96 * 1024; // bytes per second per connection
constexpr auto killingTime = 50s;            // after this, no more kills: the downloads are left to finish

// When in a run the kill comes.
enum class Moment { beforeServing, afterServing, midDownload, atFinish, whileQuitting };

struct MomentCase {
    Moment moment;
    const char* name;
    int weight;       // how often it is chosen, relative to the others
    int fromMs, toMs; // the delay range, from the start of the process or from the moment it serves
};

const std::array<MomentCase, 5> moments{{
    {Moment::beforeServing, "before serving", 3, 0, 250},
    {Moment::afterServing, "just after serving", 3, 0, 250},
    {Moment::midDownload, "mid-download", 8, 250, 2500},
    // Killed the moment a finished file moves into place, else at the end of the range.
    {Moment::atFinish, "on a finished file", 2, 1500, 4000},
    // SIGTERM first, then SIGKILL while the quit saves.
    {Moment::whileQuitting, "while quitting", 2, 250, 1500},
}};

struct Saved {
    std::string state;
    std::int64_t done = 0;
    bool probed = false;           // has a partial file and pieces to resume from
    std::filesystem::path partial; // its partial file, when it has one
    std::int64_t counted = 0;      // the end of the last byte its pieces count
};

std::int64_t doneBytes(const System::Json::Value& record) {
    std::int64_t done = 0;
    for (const auto& piece : record.at("pieces")) {
        done += piece.at("done").get<std::int64_t>();
    }
    return done;
}

// The saved list by id; throws when it is unreadable. The one place these drills read the list's records.
std::map<std::int64_t, Saved> readSaved(const System::Json::Value& list) {
    std::map<std::int64_t, Saved> found;
    for (const auto& record : list.at("downloads")) {
        Saved saved;
        saved.state = record.at("state").begin().key();
        saved.done = doneBytes(record);
        saved.probed = record.contains("partial") && !record.at("pieces").empty() && record.value("resumable", false);
        if (record.contains("partial") && record.at("partial").is_string()) {
            const std::string link = record.at("partial").get<std::string>();
            // A file link of a plain path, as the engine writes them.
            if (link.starts_with("file://")) {
                saved.partial = link.substr(7);
            }
        }
        for (const auto& piece : record.at("pieces")) {
            const std::int64_t done = piece.at("done").get<std::int64_t>();
            if (done > 0) {
                saved.counted = std::max(saved.counted, piece.at("start").get<std::int64_t>() + done);
            }
        }
        found[record.at("id").get<std::int64_t>()] = saved;
    }
    return found;
}

class CrashDrill : public Drill {
protected:
    std::mt19937 random;
    unsigned seed = drillSeed();

    void SetUp() override {
        Drill::SetUp();
        random.seed(seed);
    }

    int between(int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); }

    const MomentCase& pick() {
        int total = 0;
        for (const auto& item : moments) {
            total += item.weight;
        }
        int chosen = between(0, total - 1);
        for (const auto& item : moments) {
            if ((chosen -= item.weight) < 0) {
                return item;
            }
        }
        return moments.back();
    }

    // Kills the application the moment a file it wants appears in the watched folder, before the application can
    // save what it did; false when none appears within `limit`.
    struct Watch;
    static bool killOnArrival(const AppProcess& app, const Watch& watch,
                              const std::function<bool(const std::string&)>& wanted, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            pollfd ready{watch.fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (::poll(&ready, 1, int(std::max<std::int64_t>(left.count(), 1))) <= 0) {
                continue;
            }
            alignas(inotify_event) char buffer[4096];
            const ssize_t got = ::read(watch.fd, buffer, sizeof buffer);
            for (ssize_t at = 0; got > 0 && at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string arrived = event->len > 0 ? event->name : "";
                if (!arrived.empty() && wanted(arrived)) {
                    app.signal(SIGKILL);
                    return true;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }

    // Arrivals in a folder, noticed from the moment it is made.
    struct Watch {
        int fd;
        explicit Watch(const std::filesystem::path& folder) : fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
            if (fd < 0 || ::inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO | IN_CREATE) < 0) {
                ADD_FAILURE() << "inotify on " << folder;
            }
        }
        ~Watch() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
    };

    static std::int64_t listedDone(const System::Json::Value& item) {
        return item.value("downloaded", std::int64_t{0});
    }
};

TEST_F(CrashDrill, KilledAtRandomMomentsTheDownloadsStillArriveWhole) {
    if (!TestSupport::Nginx::installed()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    const std::string why = "seed " + std::to_string(seed);
    TestSupport::Nginx nginx(slowRate);
    std::vector<std::string> names;
    std::vector<std::string> sources;
    for (int i = 0; i < fileCount; ++i) {
        names.push_back(std::string(1, char('a' + i)) + ".bin");
        // Sizes off the piece boundaries, a little different each run.
        sources.push_back(TestSupport::patternBytes(std::size_t(3 * 1024 * 1024 + between(0, 1 << 20)), seed + i));
        nginx.addFile(names.back(), sources.back());
    }
    const auto started = Clock::now();

    std::vector<std::int64_t> ids;
    {
        AppProcess first(logFile("app"));
        ASSERT_TRUE(first.waitUntilServing()) << first.output();
        for (int i = 0; i < fileCount; ++i) {
            const ToolRun added = tool(
                {"add", nginx.url("/slow/" + names[i]), "--to", downloads.string(), "--sha256", sha256(sources[i])});
            ASSERT_EQ(added.status, 0) << added.err;
            ASSERT_TRUE(added.out.starts_with("Added download ")) << added.out;
            ids.push_back(std::stoll(added.out.substr(std::string("Added download ").size())));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(between(200, 1500)));
        first.signal(SIGKILL);
        ASSERT_TRUE(first.waitForExit(10s).has_value());
    }

    std::map<std::int64_t, Saved> saved = readSaved(savedList());
    ASSERT_EQ(saved.size(), std::size_t(fileCount)) << why;
    std::map<std::string, int> kills{{"at first", 1}};
    int killed = 1;
    int quitSaves = 0;
    int caught = 0;             // kills as a finished file moved into place
    std::int64_t refetched = 0; // bytes the list showed written but the saved list had not kept at the kill

    auto allFinished = [&] {
        return std::ranges::all_of(saved, [](const auto& item) { return item.second.state == "finished"; });
    };

    while (killed < mostKills && (killed < leastKills || (!allFinished() && Clock::now() - started < killingTime))) {
        const MomentCase& moment = pick();
        const int delay = between(moment.fromMs, moment.toMs);
        std::map<std::int64_t, std::int64_t> seen;
        {
            AppProcess app(logFile("app"));
            if (moment.moment == Moment::beforeServing) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            } else {
                ASSERT_TRUE(app.waitUntilServing()) << why << ", restart " << killed << "\n" << app.output();
                const auto now = listed();
                ASSERT_TRUE(now.has_value()) << why;
                ASSERT_EQ(now->size(), std::size_t(fileCount)) << why;
                for (const auto& item : *now) {
                    const std::int64_t id = item.at("id").get<std::int64_t>();
                    ASSERT_TRUE(saved.contains(id)) << why << ", unknown download " << id;
                    const Saved& before = saved[id];
                    if (before.state == "finished") {
                        EXPECT_EQ(item.value("state", ""), "finished") << why << ", download " << id;
                    } else if (before.probed) {
                        // Resuming keeps what the saved list recorded.
                        EXPECT_GE(listedDone(item), before.done)
                            << why << ", download " << id << " went back after restart " << killed;
                    }
                }
                switch (moment.moment) {
                case Moment::atFinish:
                    caught +=
                        killOnArrival(
                            app, Watch(downloads), [](const std::string& name) { return !name.ends_with(".rillvane"); },
                            std::chrono::milliseconds(delay))
                            ? 1
                            : 0;
                    break;
                case Moment::midDownload:
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    if (const auto last = listed()) {
                        for (const auto& item : *last) {
                            seen[item.at("id").get<std::int64_t>()] = listedDone(item);
                        }
                    }
                    break;
                case Moment::whileQuitting:
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    app.signal(SIGTERM);
                    std::this_thread::sleep_for(std::chrono::milliseconds(between(0, 40)));
                    break;
                default:
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    break;
                }
            }
            app.signal(SIGKILL);
            const auto status = app.waitForExit(10s);
            ASSERT_TRUE(status.has_value()) << why;
            if (moment.moment == Moment::whileQuitting && *status == 0) {
                ++quitSaves; // the quit was quicker than the kill
            }
        }
        ++killed;
        ++kills[moment.name];

        // The list the kill left behind reads and holds every download, none gone back.
        System::Json::Value list;
        try {
            list = savedList();
        } catch (const std::exception& error) {
            FAIL() << why << ", after kill " << killed << " (" << moment.name << "): " << error.what();
        }
        const std::map<std::int64_t, Saved> now = readSaved(list);
        ASSERT_EQ(now.size(), std::size_t(fileCount)) << why << ", after kill " << killed;
        for (const auto& [id, after] : now) {
            ASSERT_TRUE(saved.contains(id)) << why;
            const Saved& before = saved[id];
            if (before.state == "finished") {
                EXPECT_EQ(after.state, "finished") << why << ", download " << id << " after kill " << killed;
            } else if (before.probed && after.state != "finished") {
                EXPECT_GE(after.done, before.done) << why << ", download " << id << " lost saved bytes at kill "
                                                   << killed << " (" << moment.name << ")";
            }
            if (auto found = seen.find(id); found != seen.end() && after.state != "finished") {
                refetched += std::max<std::int64_t>(found->second - after.done, 0);
            }
        }
        saved = now;
    }

    // Left alone, everything finishes. The allowance is for a machine much slower than usual, and stays well
    // inside the test's time limit.
    AppProcess last(logFile("app"));
    ASSERT_TRUE(last.waitUntilServing()) << why << "\n" << last.output();
    for (std::int64_t id : ids) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started + 180s - Clock::now());
        EXPECT_TRUE(waitForState(id, "finished", std::max<std::chrono::milliseconds>(left, 30s)))
            << why << ", download " << id << ": " << entry(id).dump();
    }
    const auto finalList = listed();
    ASSERT_TRUE(finalList.has_value()) << why;
    std::vector<std::string> expectedFiles = names;
    std::sort(expectedFiles.begin(), expectedFiles.end());
    for (const auto& item : *finalList) {
        const auto at = std::ranges::find(ids, item.at("id").get<std::int64_t>());
        ASSERT_NE(at, ids.end()) << why;
        const std::size_t index = std::size_t(at - ids.begin());
        EXPECT_EQ(item.value("state", ""), "finished") << why << ": " << item.dump();
        EXPECT_EQ(item.value("checksumMatches", false), true) << why << ": " << item.dump();
        EXPECT_EQ(item.value("file", ""), (downloads / names[index]).string()) << why << ": " << item.dump();
        EXPECT_EQ(sha256(fileText(downloads / names[index])), sha256(sources[index])) << why << ", " << names[index];
    }
    last.signal(SIGTERM);
    EXPECT_EQ(last.waitForExit(20s), 0) << last.output();

    // Exactly the four files: no partial file, no numbered second copy.
    EXPECT_EQ(filesIn(downloads), expectedFiles) << why;
    const auto finalSaved = readSaved(savedList());
    EXPECT_TRUE(std::ranges::all_of(finalSaved, [](const auto& item) { return item.second.state == "finished"; }))
        << why;
    // Files beside the list other than the database, SQLite's log and index and the list's lock: what a kill cut
    // short and left.
    int leftovers = 0;
    for (const auto& name : filesIn(databaseFile().parent_path())) {
        leftovers += name.starts_with("downloads.") && name != "downloads.sqlite" && name != "downloads.sqlite-wal" &&
                             name != "downloads.sqlite-shm" && name != "downloads.lock"
                         ? 1
                         : 0;
    }
    EXPECT_EQ(leftovers, 0) << why;

    std::int64_t requested = 0;
    for (const auto& line : nginx.requests()) {
        requested += line.starts_with("GET /slow/") ? 1 : 0;
    }
    std::ostringstream sizes;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        sizes << (i ? "/" : "") << sources[i].size();
    }
    std::ostringstream byMoment;
    for (const auto& [name, count] : kills) {
        byMoment << (byMoment.tellp() > 0 ? ", " : "") << count << " " << name;
    }
    const bool whole = !HasFailure();
    std::cout << "drill figures: " << killed << " kills survived (" << byMoment.str() << "; " << quitSaves
              << " quits finished first, " << caught << " as a file moved into place), " << fileCount << " files of "
              << sizes.str() << " bytes, " << (whole ? "0 bytes lost" : "FAILED") << ", >= " << refetched
              << " bytes fetched again, " << requested << " requests, " << leftovers << " list temporaries left, "
              << why << ", " << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count() << " s"
              << std::endl;
}

// Killed again and again, and after some kills a partial file cut back to an earlier length, as a file system that
// rolled back past its last sync or a hand would leave it: the list then counts bytes the file no longer holds. Each
// resume keeps only what lies inside the file and fetches the rest again, so that every finished file is still the
// server's, byte for byte.
TEST_F(CrashDrill, KilledAndCutBackTheDownloadsStillArriveWhole) {
    if (!TestSupport::Nginx::installed()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    constexpr int downloadCount = 24;
    constexpr int killCount = 50;
    const std::string why = "seed " + std::to_string(seed);
    TestSupport::Nginx nginx(slowRate);
    std::vector<std::string> names;
    std::vector<std::string> sources;
    for (int i = 0; i < downloadCount; ++i) {
        names.push_back("cut-" + std::to_string(i) + ".bin");
        sources.push_back(TestSupport::patternBytes(std::size_t(256 * 1024 + between(0, 256 * 1024)), seed + 100 + i));
        nginx.addFile(names.back(), sources.back());
    }
    const auto started = Clock::now();
    std::vector<std::int64_t> ids;
    {
        AppProcess first(logFile("app"));
        ASSERT_TRUE(first.waitUntilServing()) << first.output();
        for (int i = 0; i < downloadCount; ++i) {
            const ToolRun added = tool(
                {"add", nginx.url("/slow/" + names[i]), "--to", downloads.string(), "--sha256", sha256(sources[i])});
            ASSERT_EQ(added.status, 0) << added.err;
            ids.push_back(std::stoll(added.out.substr(std::string("Added download ").size())));
        }
        first.signal(SIGKILL);
        ASSERT_TRUE(first.waitForExit(10s).has_value());
    }

    int killed = 1;
    int cuts = 0;
    int cutsIntoCounted = 0;
    std::int64_t cutBytes = 0; // counted bytes the cuts took away
    // A loaded machine may save no counted bytes before some kills: the drill goes on (up to twice as long) until a
    // cut has taken counted bytes away, the case it is here for.
    for (; killed < killCount || (cutsIntoCounted == 0 && killed < 2 * killCount); ++killed) {
        {
            AppProcess app(logFile("app"));
            if (between(0, 4) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(between(0, 250)));
            } else {
                ASSERT_TRUE(app.waitUntilServing()) << why << ", restart " << killed << "\n" << app.output();
                std::this_thread::sleep_for(std::chrono::milliseconds(between(150, 900)));
            }
            app.signal(SIGKILL);
            ASSERT_TRUE(app.waitForExit(10s).has_value()) << why;
        }
        std::map<std::int64_t, Saved> saved;
        try {
            saved = readSaved(savedList());
        } catch (const std::exception& error) {
            FAIL() << why << ", after kill " << killed << ": " << error.what();
        }
        ASSERT_EQ(saved.size(), std::size_t(downloadCount)) << why;
        // Every other kill, one unfinished download's partial file loses its tail.
        // Those with counted bytes first: a cut can take counted bytes only from them.
        std::vector<const Saved*> open;
        std::vector<const Saved*> counting;
        for (const auto& [id, item] : saved) {
            if (item.state != "finished" && !item.partial.empty() && std::filesystem::exists(item.partial)) {
                (item.counted > 0 ? counting : open).push_back(&item);
            }
        }
        if (!counting.empty()) {
            open = std::move(counting);
        }
        if (open.empty() || between(0, 1) == 0) {
            continue;
        }
        const Saved& victim = *open[std::size_t(between(0, int(open.size()) - 1))];
        const auto length = std::int64_t(std::filesystem::file_size(victim.partial));
        const std::int64_t cut = between(0, int(std::max<std::int64_t>(std::min(length, victim.counted + 1), 1)) - 1);
        std::filesystem::resize_file(victim.partial, std::uintmax_t(cut));
        ++cuts;
        if (cut < victim.counted) {
            ++cutsIntoCounted;
            cutBytes += victim.counted - cut;
        }
    }
    EXPECT_GT(cutsIntoCounted, 0) << why << ": no cut took counted bytes away";

    // Left alone, everything finishes with the server's bytes.
    AppProcess last(logFile("app"));
    ASSERT_TRUE(last.waitUntilServing()) << why << "\n" << last.output();
    for (std::int64_t id : ids) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started + 240s - Clock::now());
        EXPECT_TRUE(waitForState(id, "finished", std::max<std::chrono::milliseconds>(left, 30s)))
            << why << ", download " << id << ": " << entry(id).dump();
    }
    int whole = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const System::Json::Value item = entry(ids[i]);
        EXPECT_EQ(item.value("checksumMatches", false), true) << why << ": " << item.dump();
        EXPECT_EQ(item.value("file", ""), (downloads / names[i]).string()) << why << ": " << item.dump();
        const bool same = fileText(downloads / names[i]) == sources[i];
        EXPECT_TRUE(same) << why << ", " << names[i] << " is not the server's file";
        whole += same ? 1 : 0;
    }
    last.signal(SIGTERM);
    EXPECT_EQ(last.waitForExit(20s), 0) << last.output();
    std::vector<std::string> expectedFiles = names;
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(filesIn(downloads), expectedFiles) << why << ": no partial file, no numbered copy";
    std::cout << "drill figures: " << killed << " kills, " << cuts << " partial files cut back (" << cutsIntoCounted
              << " into counted bytes, " << cutBytes << " counted bytes taken), " << whole << " of " << downloadCount
              << " files byte-equal to the server's, " << why << ", "
              << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count() << " s" << std::endl;
}

// The steps the saved list must know of before they are seen, hit on purpose: a kill the moment an add is answered,
// the partial file is made or the finished file arrives in the folder. The list read after the kill holds what the
// step stands on (the download; the partial file's name; a state past downloading), and the restart neither fetches
// the file again into a numbered copy nor leaves a partial file behind.
enum class Step { addAnswered, partialMade, fileMoved };

struct StepCase {
    Step step;
    const char* what;
    const char* path; // where the file is served: slowly when the kill must land while it downloads
};

TEST_F(CrashDrill, KilledBetweenAStepAndItsSavingTheFileArrivesOnce) {
    if (!TestSupport::Nginx::installed()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    const std::vector<StepCase> steps{
        {Step::addAnswered, "the add is answered", "/slow/"},
        {Step::partialMade, "the partial file is made", "/slow/"},
        {Step::fileMoved, "the file moves into place", "/files/"},
    };
    const std::string why = "seed " + std::to_string(seed);
    TestSupport::Nginx nginx(slowRate);
    constexpr int rounds = 9;
    std::map<std::string, int> caught;
    std::map<std::string, std::map<std::string, int>> saw; // what the saved list showed after the kill
    std::vector<std::string> expected;
    for (int round = 0; round < rounds; ++round) {
        const StepCase& step = steps[std::size_t(round) % steps.size()];
        const std::string name = "step-" + std::to_string(round) + ".bin";
        const std::string bytes =
            TestSupport::patternBytes(std::size_t(256 * 1024 + between(0, 1 << 18)), seed + round);
        nginx.addFile(name, bytes);
        expected.push_back(name);
        std::sort(expected.begin(), expected.end());
        const std::string trace = why + ", round " + std::to_string(round) + ", killed as " + step.what;
        std::int64_t id = 0;
        {
            AppProcess app(logFile("app"));
            ASSERT_TRUE(app.waitUntilServing()) << app.output();
            const Watch watch(downloads);
            const ToolRun added =
                tool({"add", nginx.url(step.path + name), "--to", downloads.string(), "--sha256", sha256(bytes)});
            ASSERT_EQ(added.status, 0) << added.err;
            id = std::stoll(added.out.substr(std::string("Added download ").size()));
            if (step.step == Step::addAnswered) {
                app.signal(SIGKILL);
                caught[step.what] += 1;
            } else {
                const std::string awaited = step.step == Step::partialMade ? name + ".rillvane" : name;
                caught[step.what] += killOnArrival(
                    app, watch, [&](const std::string& file) { return file == awaited; }, 20s);
            }
            ASSERT_TRUE(app.waitForExit(10s).has_value());
        }
        const System::Json::Value list = savedList();
        std::optional<System::Json::Value> kept;
        for (const auto& record : list.at("downloads")) {
            if (record.at("id").get<std::int64_t>() == id) {
                kept = record;
            }
        }
        ASSERT_TRUE(kept) << trace << ": the saved list lost the download: " << list.dump();
        const std::string state = kept->at("state").begin().key();
        saw[step.what][state] += 1;
        if (step.step == Step::partialMade) {
            EXPECT_TRUE(kept->value("partial", "").ends_with("/" + name + ".rillvane"))
                << trace << ": " << kept->dump();
        } else if (step.step == Step::fileMoved) {
            EXPECT_TRUE(state == "finishing" || state == "finished") << trace << ": " << kept->dump();
        }

        AppProcess app(logFile("app"));
        ASSERT_TRUE(app.waitUntilServing()) << trace << "\n" << app.output();
        EXPECT_TRUE(waitForState(id, "finished", 30s)) << trace << ": " << entry(id).dump();
        const System::Json::Value item = entry(id);
        EXPECT_EQ(item.value("file", ""), (downloads / name).string()) << trace << ": " << item.dump();
        EXPECT_EQ(item.value("checksumMatches", false), true) << trace << ": " << item.dump();
        EXPECT_EQ(sha256(fileText(downloads / name)), sha256(bytes)) << trace;
        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(20s), 0);
        ASSERT_EQ(filesIn(downloads), expected) << trace;
    }
    std::ostringstream figures;
    for (const auto& step : steps) {
        figures << (figures.tellp() > 0 ? ", " : "") << caught[step.what] << " as " << step.what << " (saved:";
        for (const auto& [shown, count] : saw[step.what]) {
            figures << " " << count << " " << shown;
        }
        figures << ")";
    }
    std::cout << "drill figures: " << rounds << " kills between a step and its saving: " << figures.str() << "; "
              << rounds << " files, each once, no partial file left, " << why << std::endl;
}

} // namespace
} // namespace Drills
