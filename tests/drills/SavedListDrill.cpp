// The saved list against what a home and a disk can do to it: a home reached through a link, a damaged page in the
// database or its log, a database that can't be opened or is deleted while the application runs, an earlier
// version's list with one bad record (and that list a link to a file of the user's), records with absurd texts or
// too many pieces, and a partial file of zeros claiming to be complete. Each time the application keeps every
// download it can, sets the rest aside with their bytes, says so, and saves what comes after.

#include "Drill.h"
#include "RillvaneCore/DownloadRecord.h"
#include "support/ScriptedOrigin.h"

#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>

namespace Drills {
namespace {

namespace fs = std::filesystem;
using Json = System::Json::Value;
using Origin = TestSupport::ScriptedOrigin;
using RillvaneCore::DownloadRecord;

void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::perms mode(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

class SavedListDrill : public Drill {
protected:
    // Refuses every link: adds are answered and saved, then fail at once.
    Origin refusing{"", {}, [](const Origin::Request&) {
                        return Origin::Fault{.kind = Origin::Fault::Kind::status, .status = 404};
                    }};

    // The ids `list` shows, in its order; empty when the application does not answer.
    std::vector<std::int64_t> listedIds() const {
        std::vector<std::int64_t> ids;
        if (const auto all = listed()) {
            for (const auto& item : *all) {
                ids.push_back(item.at("id").get<std::int64_t>());
            }
        }
        return ids;
    }

    // The Downloads window opened, and the notice it shows; empty when none shows.
    std::string downloadsNotice() const {
        if (tool({"show"}).status != 0) {
            return "<no window>";
        }
        std::string notice;
        waitUntil(
            [&] {
                const ToolRun run = tool({"state"});
                if (run.status != 0) {
                    return false;
                }
                const Json now = System::Json::parse(run.out);
                for (const auto& window : now.at("windows")) {
                    if (window.value("title", "") == "Downloads") {
                        notice = window.value("notice", "");
                        return true;
                    }
                }
                return false;
            },
            20s);
        return notice;
    }

    // What the application logged lately, through its log command.
    std::string recentLog() const { return tool({"log"}).out; }

    // A record as an earlier version wrote it into downloads.json.
    Json earlierRecord(std::int64_t id) const {
        DownloadRecord made(id, *System::Url::parse(refusing.url("/file" + std::to_string(id) + ".bin")),
                            System::Url::file(downloads, true), std::nullopt,
                            System::Date(std::chrono::seconds(1'766'112'884)));
        made.state = RillvaneCore::DownloadState::paused();
        return made.toJson(System::Json::DateCoding::iso8601());
    }
    static std::string earlierListText(const Json& records) {
        return System::Json::dump(Json{{"downloads", records}, {"version", 1}}, 2);
    }

    void quit(AppProcess& app) const {
        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(30s), 0) << app.output();
    }
};

// HOME a link to the real home, as where /home links to /var/home, and no XDG_DATA_HOME: the list lies under the
// link, and every download added is there after a restart.
TEST_F(SavedListDrill, AHomeReachedThroughALinkKeepsEveryDownload) {
    const fs::path real = home.root() / "var" / "home" / "user";
    fs::create_directories(real);
    const fs::path linked = home.root() / "home-link";
    fs::create_symlink(real, linked);
    home.setVariable("HOME", linked.string());
    home.setVariable("XDG_DATA_HOME", std::nullopt);
    {
        AppProcess app(logFile("first"));
        ASSERT_TRUE(app.waitUntilServing()) << app.output();
        EXPECT_EQ(addedId(tool({"add", refusing.url("/a.bin"), "--to", downloads.string()})), 1);
        EXPECT_EQ(addedId(tool({"add", refusing.url("/b.bin"), "--to", downloads.string()})), 2);
        EXPECT_EQ(recentLog().find("unable to open database file"), std::string::npos) << recentLog();
        quit(app);
    }
    const fs::path database = real / ".local" / "share" / "Rillvane" / "downloads.sqlite";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(database)));
    AppProcess again(logFile("second"));
    ASSERT_TRUE(again.waitUntilServing()) << again.output();
    EXPECT_EQ(listedIds(), (std::vector<std::int64_t>{1, 2}));
    quit(again);
}

// A page past the first overwritten: the downloads on the other pages load, the damaged database is kept whole under
// the unreadable name (private), the log and the Downloads window say so, and a download added next survives a
// restart.
TEST_F(SavedListDrill, ADamagedPageCostsOnlyTheDownloadsOnIt) {
    constexpr int count = 300;
    {
        AppProcess app(logFile("seed"));
        ASSERT_TRUE(app.waitUntilServing()) << app.output();
        const fs::path links = work / "links.txt";
        std::ofstream out(links);
        for (int i = 0; i < count; ++i) {
            out << refusing.url("/batch/a-fairly-long-name-for-file-number-" + std::to_string(i) + ".bin") << "\n";
        }
        out.close();
        ASSERT_EQ(tool({"add", links.string(), "--to", downloads.string()}).status, 0);
        ASSERT_TRUE(waitUntil([&] { return state(count) == "failed"; }, 60s));
        quit(app);
    }
    const auto size = static_cast<std::int64_t>(fs::file_size(databaseFile()));
    ASSERT_GT(size, 16 * 4096) << "enough pages to damage one in the middle";
    {
        std::fstream bytes(databaseFile(), std::ios::in | std::ios::out | std::ios::binary);
        bytes.seekp((size / 4096 / 2) * 4096);
        const std::string garbage(4096, '\xa5');
        bytes.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const std::string damaged = fileText(databaseFile());

    std::int64_t added = 0;
    std::vector<std::int64_t> kept;
    {
        AppProcess app(logFile("damaged"));
        ASSERT_TRUE(app.waitUntilServing()) << app.output();
        kept = listedIds();
        EXPECT_GT(kept.size(), std::size_t{count * 3 / 4}) << "the downloads past the damaged page too";
        EXPECT_LT(kept.size(), std::size_t{count});
        const fs::path aside = databaseFile().string() + ".unreadable";
        EXPECT_EQ(fileText(aside), damaged) << "kept whole";
        EXPECT_EQ(mode(aside), fs::perms(0600));
        const std::string log = recentLog();
        EXPECT_NE(log.find("the saved downloads were damaged: " + std::to_string(kept.size()) + " of them carried"),
                  std::string::npos)
            << log;
        EXPECT_EQ(downloadsNotice(),
                  "Rillvane's list of downloads was damaged, so it started a new one with the " +
                      std::to_string(kept.size()) +
                      " downloads it could read and kept the old one as downloads.sqlite.unreadable.");
        added = addedId(tool({"add", refusing.url("/after.bin"), "--to", downloads.string()}));
        EXPECT_GT(added, count);
        quit(app);
    }
    AppProcess again(logFile("again"));
    ASSERT_TRUE(again.waitUntilServing()) << again.output();
    std::vector<std::int64_t> expected = kept;
    expected.push_back(added);
    EXPECT_EQ(listedIds(), expected) << "the download added after the damage is kept";
    EXPECT_EQ(downloadsNotice(), "") << "nothing to tell the second time";
    quit(again);
}

// An earlier version's list, a link to a file of the user's, whose third of four records has a size that is no
// number: the other three load, the bad one is logged and kept in a private copy of the list, and the user's file
// keeps its mode.
TEST_F(SavedListDrill, OneBadRecordOfAnEarlierListCostsThatRecordAlone) {
    Json records = Json::array({earlierRecord(1), earlierRecord(2), earlierRecord(3), earlierRecord(4)});
    records[2]["size"] = "huge";
    const std::string text = earlierListText(records);
    const fs::path mine = home.root() / "my-list.json";
    writeBytes(mine, text);
    fs::permissions(mine, fs::perms(0644));
    fs::create_directories(listFile().parent_path());
    fs::create_symlink(mine, listFile());

    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    EXPECT_EQ(listedIds(), (std::vector<std::int64_t>{1, 2, 4}));
    const std::string log = recentLog();
    EXPECT_NE(log.find("couldn't read the saved downloads: download 3: "), std::string::npos) << log;
    const fs::path copy = listFile().string() + ".unreadable";
    EXPECT_EQ(fileText(copy), text);
    EXPECT_EQ(mode(copy), fs::perms(0600));
    EXPECT_TRUE(fs::is_symlink(listFile().string() + ".moved")) << "the link moved, not its target";
    EXPECT_EQ(fileText(mine), text);
    EXPECT_EQ(mode(mine), fs::perms(0644)) << "the user's file keeps its mode";
    EXPECT_EQ(downloadsNotice(), "1 download couldn't be read and was set aside in downloads.json.unreadable.");
    quit(app);
    EXPECT_EQ(savedList().at("downloads").size(), 3u);
}

// Texts longer than a file name, a link or a checksum can be: each such record is set aside, the others load, and
// the application starts at once rather than carrying 100 MB through the list.
TEST_F(SavedListDrill, RecordsWithAbsurdTextsAreSetAside) {
    Json records = Json::array({earlierRecord(1), earlierRecord(2), earlierRecord(3), earlierRecord(4)});
    records[1]["name"] = std::string(256, 'n');
    records[2]["url"] = refusing.url("/" + std::string(2 << 20, 'u'));
    records[3]["checksum"] = {{"algorithm", "sha256"}, {"hex", std::string(100 << 20, 'a')}};
    writeBytes(listFile(), earlierListText(records));

    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing(120s)) << app.output();
    EXPECT_EQ(listedIds(), (std::vector<std::int64_t>{1}));
    const std::string log = recentLog();
    for (const char* line :
         {"download 2's name is longer than 255 bytes", "download 3's link is longer than 1048576 bytes",
          "download 4's checksum is longer than 64 bytes"}) {
        EXPECT_NE(log.find(std::string("couldn't read the saved downloads: ") + line), std::string::npos) << line;
    }
    EXPECT_EQ(fs::file_size(listFile().string() + ".unreadable"), fs::file_size(listFile().string() + ".moved"))
        << "the list as it was, kept";
    EXPECT_EQ(downloadsNotice(), "3 downloads couldn't be read and were set aside in downloads.json.unreadable.");
    quit(app);
}

// A record of 300,000 pieces, far more than its 100 bytes can hold, beside a sound one: the list is read at once,
// the crowded record set aside and told, the other loaded.
TEST_F(SavedListDrill, ARecordOfMorePiecesThanItsSizeIsSetAsideAtOnce) {
    Json crowded = earlierRecord(1);
    crowded["size"] = 100;
    crowded["resumable"] = true;
    Json pieces = Json::array();
    for (std::int64_t i = 0; i < 300'000; ++i) {
        pieces.push_back(Json{{"start", i}, {"end", i + 1}, {"done", 0}});
    }
    crowded["pieces"] = std::move(pieces);
    writeBytes(listFile(), earlierListText(Json::array({crowded, earlierRecord(2)})));

    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing(180s)) << app.output();
    EXPECT_EQ(listedIds(), (std::vector<std::int64_t>{2}));
    EXPECT_NE(recentLog().find("download 1 has more pieces (300000) than its size of 100 bytes can hold"),
              std::string::npos);
    EXPECT_EQ(downloadsNotice(), "1 download couldn't be read and was set aside in downloads.json.unreadable.");
    quit(app);
}

// Killed with twenty downloads in the log, then 200 bytes overwritten in a frame half way in: SQLite reads the log
// only up to the damage, so the database and its log are kept aside whole first, and the log and the Downloads
// window say so.
TEST_F(SavedListDrill, ADamagedLogIsKeptAsideAndTold) {
    const fs::path log = databaseFile().string() + "-wal";
    {
        AppProcess app(logFile("seed"));
        ASSERT_TRUE(app.waitUntilServing()) << app.output();
        for (int i = 1; i <= 20; ++i) {
            EXPECT_EQ(
                addedId(tool({"add", refusing.url("/f" + std::to_string(i) + ".bin"), "--to", downloads.string()})), i);
        }
        ASSERT_TRUE(waitUntil([&] { return state(20) == "failed"; }, 60s));
        app.signal(SIGKILL);
        app.waitForExit(30s);
    }
    ASSERT_GT(fs::file_size(log), 20u * 4096) << "the saves are in the log";
    std::string bytes = fileText(log);
    bytes.replace(bytes.size() / 2, 200, std::string(200, '\x5a'));
    writeBytes(log, bytes);

    AppProcess app(logFile("damaged"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    const fs::path aside = databaseFile().string() + ".unreadable";
    EXPECT_EQ(fileText(aside.string() + "-wal"), bytes) << "every frame kept";
    EXPECT_EQ(mode(aside.string() + "-wal"), fs::perms(0600));
    EXPECT_EQ(mode(aside), fs::perms(0600));
    EXPECT_NE(recentLog().find("the saved downloads' log was damaged: "), std::string::npos) << recentLog();
    EXPECT_EQ(downloadsNotice(), "Rillvane's list of downloads was damaged, so its latest changes couldn't be read; "
                                 "the list as it was is kept as downloads.sqlite.unreadable.");
    quit(app);
}

// A link at the database's name: the list can't be opened, the window says why at once, and the link and what it
// leads to are left alone. The downloads added meanwhile are kept; once the link is gone the next change writes
// them into a database at its name, the notice goes, and a restart finds them.
TEST_F(SavedListDrill, AListThatCantBeOpenedIsToldAndWrittenOnceItCan) {
    const fs::path target = home.root() / "not-a-list";
    writeBytes(target, "mine");
    fs::create_directories(databaseFile().parent_path());
    fs::create_symlink(target, databaseFile());
    {
        AppProcess app(logFile("linked"));
        ASSERT_TRUE(app.waitUntilServing()) << app.output();
        EXPECT_TRUE(downloadsNotice().starts_with("Rillvane couldn't open its list of downloads ("))
            << downloadsNotice();
        EXPECT_EQ(addedId(tool({"add", refusing.url("/a.bin"), "--to", downloads.string()})), 1);
        EXPECT_EQ(fileText(target), "mine");
        fs::remove(databaseFile());
        EXPECT_EQ(addedId(tool({"add", refusing.url("/b.bin"), "--to", downloads.string()})), 2);
        EXPECT_TRUE(waitUntil([&] { return downloadsNotice().empty(); }, 30s)) << downloadsNotice();
        quit(app);
    }
    EXPECT_EQ(fileText(target), "mine");
    AppProcess again(logFile("again"));
    ASSERT_TRUE(again.waitUntilServing()) << again.output();
    EXPECT_EQ(listedIds(), (std::vector<std::int64_t>{1, 2}));
    quit(again);
}

// A full disk where the list is kept, at the first start: the window says the list couldn't be opened, the
// downloads added are kept meanwhile, and once there is room again the next change writes every one of them, so a
// restart finds them all.
TEST_F(SavedListDrill, AFullDiskAtStartKeepsTheDownloadsAddedUntilThereIsRoom) {
#ifndef DRILL_PRELOAD
    GTEST_SKIP() << "the preloaded library was not built";
#else
    const fs::path folder = databaseFile().parent_path();
    fs::create_directories(folder);
    const fs::path filler = home.root() / "filler";
    writeBytes(filler, "x");
    const std::string asan = asanRuntime();
    const std::map<std::string, std::string> full = {{"LD_PRELOAD", (asan.empty() ? "" : asan + ":") + DRILL_PRELOAD},
                                                     {"DRILL_FULL_FOLDER", folder.string()},
                                                     {"DRILL_FULL_FILLER", filler.string()},
                                                     {"DRILL_FULL_BYTES", "0"}};
    {
        AppProcess app(logFile("full"), {}, full);
        ASSERT_TRUE(app.waitUntilServing()) << app.output();
        const std::string notice = downloadsNotice();
        EXPECT_TRUE(notice.starts_with("Rillvane couldn't open its list of downloads (database or disk is full)."))
            << notice;
        EXPECT_EQ(addedId(tool({"add", refusing.url("/a.bin"), "--to", downloads.string()})), 1);
        EXPECT_EQ(addedId(tool({"add", refusing.url("/b.bin"), "--to", downloads.string()})), 2);
        fs::remove(filler);
        EXPECT_EQ(addedId(tool({"add", refusing.url("/c.bin"), "--to", downloads.string()})), 3);
        EXPECT_TRUE(waitUntil([&] { return downloadsNotice().empty(); }, 30s)) << downloadsNotice();
        quit(app);
    }
    AppProcess again(logFile("again"));
    ASSERT_TRUE(again.waitUntilServing()) << again.output();
    EXPECT_EQ(listedIds(), (std::vector<std::int64_t>{1, 2, 3}));
    quit(again);
#endif
}

// The database deleted, log and all, with downloads listed: the next change notices it, logs it and writes the whole
// list afresh at its name, so a quit and a restart keep every download.
TEST_F(SavedListDrill, ADatabaseDeletedWhileRunningIsWrittenAfresh) {
    {
        AppProcess app(logFile("app"));
        ASSERT_TRUE(app.waitUntilServing()) << app.output();
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(
                addedId(tool({"add", refusing.url("/f" + std::to_string(i) + ".bin"), "--to", downloads.string()})), i);
        }
        ASSERT_TRUE(waitUntil([&] { return state(3) == "failed"; }, 60s));
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::remove(databaseFile().string() + suffix);
        }
        EXPECT_EQ(addedId(tool({"add", refusing.url("/after.bin"), "--to", downloads.string()})), 4);
        EXPECT_NE(recentLog().find("the saved downloads were deleted while Rillvane ran: the whole list is written "
                                   "afresh at downloads.sqlite"),
                  std::string::npos)
            << recentLog();
        EXPECT_TRUE(fs::exists(databaseFile()));
        quit(app);
    }
    AppProcess again(logFile("again"));
    ASSERT_TRUE(again.waitUntilServing()) << again.output();
    EXPECT_EQ(listedIds(), (std::vector<std::int64_t>{1, 2, 3, 4}));
    quit(again);
}

// Two downloads whose records claim every byte is in, with unfinished files of zeros: the one with a checksum is
// checked, found wrong, fetched again and arrives whole; the one without is taken as saved and finishes with the
// zeros.
TEST_F(SavedListDrill, AFileOfZerosClaimedCompleteIsCheckedWhenItHasAChecksum) {
    const std::string body = TestSupport::patternBytes(300'000, 21);
    Origin origin(body, {}, [](const Origin::Request&) { return Origin::Fault{}; });
    const std::string zeros(body.size(), '\0');
    const auto size = static_cast<std::int64_t>(body.size());
    Json records = Json::array();
    for (const std::int64_t id : {1, 2}) {
        const std::string name = "f" + std::to_string(id) + ".bin";
        DownloadRecord made(id, *System::Url::parse(origin.url("/" + name)), System::Url::file(downloads, true),
                            std::nullopt, System::Date(std::chrono::seconds(1'766'112'884)));
        made.name = name;
        made.partial = System::Url::file(downloads / (name + ".rillvane"));
        made.size = size;
        made.resumable = true;
        made.pieces = RillvaneCore::PieceList{{.start = 0, .end = size, .done = size}};
        made.state = RillvaneCore::DownloadState::queued();
        if (id == 1) {
            made.checksum = RillvaneCore::Checksum(RillvaneCore::Checksum::Algorithm::sha256, sha256(body));
        }
        writeBytes(downloads / (name + ".rillvane"), zeros);
        records.push_back(made.toJson(System::Json::DateCoding::iso8601()));
    }
    writeBytes(listFile(), earlierListText(records));

    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    ASSERT_TRUE(waitForState(1, "finished", 60s)) << entry(1);
    ASSERT_TRUE(waitForState(2, "finished", 60s)) << entry(2);
    EXPECT_EQ(sha256(fileText(downloads / "f1.bin")), sha256(body)) << "checked, and fetched again";
    EXPECT_EQ(fileText(downloads / "f2.bin"), zeros) << "without a checksum, as saved";
    EXPECT_FALSE(origin.served().empty());
    quit(app);
}

} // namespace
} // namespace Drills
