// Bad input at the edges of the running application: stored files that are cut, not JSON or of the wrong shape;
// hostile requests on its control socket; hostile command lines. Each time the application keeps serving, sets a bad
// file aside with its bytes, and loses nothing else.

#include "Drill.h"
#include "System/Url.h"

#include <QByteArray>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace Drills {
namespace {

// How long a start may take over an unreadable file: reading a 24 MiB one is slow in a sanitised debug build on a
// busy machine, and the start is what is drilled, not its speed.
constexpr auto unreadableFileStart = 180s;

namespace fs = std::filesystem;
using Json = System::Json::Value;
using Clock = std::chrono::steady_clock;

// The sentences the application gives, as the code words them.
const std::string notACommand = "That wasn't a command.";                                // ControlServer
const std::string tooLong = "That request is too long: a command holds at most 1 MiB.";  // ControlServer
const std::string noCommand = "No command.";                                             // CommandCenter
const std::string noLinks = "Give at least one http or https link: rillvane add <link>"; // DownloadCommands
const std::string notAChecksum = "That isn't a checksum Rillvane knows: give a SHA-256, SHA-1 or MD5.";
std::string unknownCommand(const std::string& word) {
    return "Unknown command '" + word + "'. Try: rillvane help";
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool sanitizerReport(const std::string& text) {
    return text.find("runtime error:") != std::string::npos || text.find("Sanitizer") != std::string::npos;
}

std::string base64(const std::string& bytes) {
    return QByteArray(bytes.data(), qsizetype(bytes.size())).toBase64().toStdString();
}

std::string unbase64(const std::string& text) {
    return QByteArray::fromBase64(QByteArray(text.data(), qsizetype(text.size()))).toStdString();
}

// What a raw client of the control socket got: whether it connected, the bytes before the server closed, and
// whether the server did close within the patience given.
struct Exchange {
    bool connected = false;
    std::string answer;
    bool closed = false;
};

class InputDrill : public Drill {
protected:
    std::optional<TestSupport::Nginx> nginx;
    fs::path chosen = home.root() / "chosen"; // the folder the settings name
    const std::string alpha = TestSupport::patternBytes(200'000, 11);
    const std::string beta = TestSupport::patternBytes(300'000, 12);
    const std::string gamma = TestSupport::patternBytes(2'000'000, 13);
    const std::string fresh = TestSupport::patternBytes(150'000, 14);
    // What the seeding run left behind.
    std::string realList;
    std::string realDefaults;
    std::string partialBytes;
    Json realRecords;
    int inputs = 0;

    void SetUp() override {
        Drill::SetUp();
        if (!TestSupport::Nginx::installed()) {
            GTEST_SKIP() << "nginx is not installed";
        }
        nginx.emplace();
        nginx->addFile("alpha.bin", alpha);
        nginx->addFile("beta.bin", beta);
        nginx->addFile("gamma.bin", gamma);
        nginx->addFile("fresh.bin", fresh);
    }

    std::string url(const std::string& path) const { return nginx->url(path); }
    fs::path listFolder() const { return listFile().parent_path(); }
    fs::path partialFile() const { return downloads / "gamma.bin.rillvane"; }

    // The stored settings as the application writes them: one data entry holding the settings' JSON.
    static std::string settingsEntry(const Json& config) { return base64(System::Json::dump(config)); }
    std::optional<std::string> storedFolder() const {
        try {
            const Json defaults = System::Json::parse(fileText(defaultsFile()));
            const Json config = System::Json::parse(unbase64(defaults.at("config").at("data").get<std::string>()));
            return config.at("folder").get<std::string>();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // A real run: settings that name a folder, two finished downloads (one into that folder) and one paused with a
    // partial file. Keeps the files it wrote.
    void seed() {
        Json defaults = Json::object();
        defaults["config"] = {{"data", settingsEntry({{"folder", chosen.string()}})}};
        writeBytes(defaultsFile(), System::Json::dump(defaults, 2));
        {
            AppProcess app(logFile("seed"));
            ASSERT_TRUE(app.waitUntilServing()) << app.output();
            const auto first = addedId(tool({"add", url("/files/alpha.bin")}));
            const auto second = addedId(tool({"add", url("/files/beta.bin"), "--to", downloads.string()}));
            const auto third = addedId(tool({"add", url("/slow/gamma.bin"), "--to", downloads.string()}));
            ASSERT_EQ(std::vector<std::int64_t>({first, second, third}), std::vector<std::int64_t>({1, 2, 3}));
            ASSERT_TRUE(waitForState(1, "finished")) << app.output();
            ASSERT_TRUE(waitForState(2, "finished")) << app.output();
            ASSERT_TRUE(waitUntil([&] { return entry(3).value("downloaded", std::int64_t{0}) >= 200'000; }, 30s));
            ASSERT_EQ(tool({"pause", "3"}).status, 0);
            ASSERT_TRUE(waitForState(3, "paused"));
            app.signal(SIGTERM);
            ASSERT_EQ(app.waitForExit(20s), 0) << app.output();
            ASSERT_FALSE(sanitizerReport(app.output())) << app.output();
        }
        ASSERT_EQ(fileText(chosen / "alpha.bin"), alpha);
        ASSERT_EQ(fileText(downloads / "beta.bin"), beta);
        realList = System::Json::dump(savedList(), 2);
        realDefaults = fileText(defaultsFile());
        partialBytes = fileText(partialFile());
        realRecords = System::Json::parse(realList).at("downloads");
        ASSERT_EQ(realRecords.size(), 3u);
        ASSERT_EQ(storedFolder(), chosen.string());
    }

    // Back to what the seeding run left, before the next case.
    void restore() {
        std::error_code ignored;
        // The list as the earlier version's file, which the start moves into a new database.
        TestSupport::removeSavedList(databaseFile());
        fs::remove_all(listFile(), ignored);
        fs::remove_all(defaultsFile(), ignored);
        writeBytes(listFile(), realList);
        writeBytes(defaultsFile(), realDefaults);
        writeBytes(partialFile(), partialBytes);
        fs::remove(chosen / "fresh.bin", ignored);
        fs::remove(downloads / "fresh.bin", ignored);
        fs::remove(downloads / "gamma.bin", ignored);
    }

    // The partial file's identity as a record saves it: `restore` makes the file again when a case took it, so a
    // list that is to name that file as its own needs this one.
    Json partialIdentityNow() const {
        struct stat facts {};
        EXPECT_EQ(::stat(partialFile().c_str(), &facts), 0);
        return {{"device", static_cast<std::int64_t>(facts.st_dev)},
                {"inode", static_cast<std::int64_t>(facts.st_ino)}};
    }

    // Adds the fresh file, into the folder given or else the one the settings name, and waits for it to arrive
    // whole; the id it got.
    std::int64_t addFresh(const std::optional<fs::path>& to) {
        std::vector<std::string> arguments{"add", url("/files/fresh.bin")};
        if (to) {
            arguments.insert(arguments.end(), {"--to", to->string()});
        }
        const std::int64_t id = addedId(tool(arguments));
        EXPECT_TRUE(waitForState(id, "finished", 30s)) << entry(id);
        const fs::path arrived = (to ? *to : chosen) / "fresh.bin";
        EXPECT_EQ(sha256(fileText(arrived)), sha256(fresh)) << arrived;
        EXPECT_FALSE(fs::exists(arrived.string() + ".rillvane"));
        return id;
    }

    // The files and folders in `folder` whose names start with `prefix` and hold `mark`, by name, with their bytes
    // ("<folder>" for a folder).
    static std::map<std::string, std::string> setAside(const fs::path& folder, const std::string& prefix,
                                                       const std::string& mark) {
        std::map<std::string, std::string> found;
        std::error_code error;
        for (const auto& item : fs::directory_iterator(folder, error)) {
            const std::string name = item.path().filename().string();
            if (name.starts_with(prefix) && name.find(mark) != std::string::npos) {
                found[name] = item.is_directory() ? "<folder>" : fileText(item.path());
            }
        }
        return found;
    }

    static std::multiset<std::string> contents(const std::map<std::string, std::string>& files) {
        std::multiset<std::string> all;
        for (const auto& [name, bytes] : files) {
            all.insert(bytes);
        }
        return all;
    }

    // The seeded downloads as the running application lists them.
    void expectSeededDownloads() {
        const auto all = listed();
        ASSERT_TRUE(all.has_value());
        std::map<std::int64_t, Json> byId;
        for (const auto& item : *all) {
            byId[item.at("id").get<std::int64_t>()] = item;
        }
        ASSERT_TRUE(byId.contains(1) && byId.contains(2) && byId.contains(3)) << *all;
        EXPECT_EQ(byId[1].value("state", ""), "finished");
        EXPECT_EQ(byId[1].value("file", ""), (chosen / "alpha.bin").string());
        EXPECT_EQ(byId[2].value("state", ""), "finished");
        EXPECT_EQ(byId[2].value("file", ""), (downloads / "beta.bin").string());
        EXPECT_EQ(byId[3].value("state", ""), "paused");
        std::int64_t done = 0;
        for (const auto& piece : realRecords[2].at("pieces")) {
            done += piece.at("done").get<std::int64_t>();
        }
        EXPECT_EQ(byId[3].value("downloaded", std::int64_t{0}), done) << "progress kept";
    }

    // The saved list's records by id (the first of equal ids).
    std::map<std::int64_t, Json> savedRecords() const {
        std::map<std::int64_t, Json> byId;
        const Json list = savedList();
        for (const auto& record : list.at("downloads")) {
            byId.emplace(record.at("id").get<std::int64_t>(), record);
        }
        return byId;
    }

    // ---- The control socket, as a raw client ----

    System::Json::Value listOrNull() const {
        const auto all = listed();
        return all ? *all : Json();
    }

    int connectRaw() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socketFile().string();
        std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            return -1;
        }
        return fd;
    }

    static void sendAll(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent <= 0) {
                return; // the server stopped reading and closed
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    static void readAnswer(int fd, Exchange& result, std::chrono::milliseconds patience) {
        const auto deadline = Clock::now() + patience;
        char chunk[65536];
        while (Clock::now() < deadline) {
            pollfd watched{fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 1))) <= 0) {
                continue;
            }
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got > 0) {
                result.answer.append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                result.closed = true;
                return;
            }
        }
    }

    // One request of raw bytes; `finish` shuts the sending side, as a well-behaved client does.
    Exchange exchange(std::string_view request, bool finish = true, std::chrono::milliseconds patience = 30s) const {
        Exchange result;
        const int fd = connectRaw();
        if (fd < 0) {
            return result;
        }
        result.connected = true;
        sendAll(fd, request);
        if (finish) {
            ::shutdown(fd, SHUT_WR);
        }
        readAnswer(fd, result, patience);
        ::close(fd);
        return result;
    }
};

// ---- Stored files ----

// A case of bad bytes: made from the real file the seeding run wrote.
struct BadFile {
    std::string name;
    std::function<std::string(const std::string& real)> make; // empty for a folder in the file's place
};

std::vector<BadFile> unreadableFiles(const std::string& validShapeWrongTypes, const std::string& missingMember,
                                     const std::string& aRecordFails) {
    std::vector<BadFile> cases = {
        {"cut in half", [](const std::string& real) { return real.substr(0, real.size() / 2); }},
        {"cut before the last brace", [](const std::string& real) { return real.substr(0, real.rfind('}')); }},
        {"cut after one byte", [](const std::string& real) { return real.substr(0, 1); }},
        {"empty", [](const std::string&) { return std::string(); }},
        {"binary", [](const std::string&) { return TestSupport::patternBytes(4096, 99); }},
        {"a NUL in the middle",
         [](const std::string& real) {
             std::string text = real;
             text[text.size() / 2] = '\0';
             return text;
         }},
        {"a NUL after the end", [](const std::string& real) { return real + std::string(1, '\0'); }},
        {"invalid UTF-8 in a text",
         [](const std::string& real) {
             std::string text = real;
             text.insert(text.find('"') + 1, "\xff\xfe\xc0\xaf");
             return text;
         }},
        {"huge, never ending", [](const std::string&) { return "{\"downloads\": [\"" + std::string(24 << 20, 'x'); }},
        {"deeply nested", [](const std::string&) { return std::string(200'000, '[') + std::string(200'000, ']'); }},
        {"an array instead of an object", [](const std::string& real) { return "[" + real + "]"; }},
        {"right keys, wrong types", [=](const std::string&) { return validShapeWrongTypes; }},
        {"a member missing", [=](const std::string&) { return missingMember; }},
        {"a record that does not read", [=](const std::string&) { return aRecordFails; }},
        {"a folder in its place", nullptr},
    };
    return cases;
}

// Unreadable download lists: each is set aside under its own name with its bytes, the downloads start empty, the
// settings stay, and a new download works.
TEST_F(InputDrill, ADownloadListThatCannotBeReadIsSetAsideAndNothingElseIsLost) {
    ASSERT_NO_FATAL_FAILURE(seed());
    const Json saved = System::Json::parse(realList);
    Json wrongTypes = saved;
    wrongTypes["downloads"] = Json::object();
    wrongTypes["version"] = "1";
    Json missing = saved;
    missing.erase("version");
    std::vector<BadFile> cases =
        unreadableFiles(System::Json::dump(wrongTypes, 2), System::Json::dump(missing, 2), std::string());
    // A record that does not read costs that record alone (below).
    std::erase_if(cases, [](const BadFile& bad) { return bad.name == "a record that does not read"; });

    std::multiset<std::string> expectedAside;
    for (const BadFile& bad : cases) {
        SCOPED_TRACE(bad.name);
        ++inputs;
        restore();
        const std::string bytes = bad.make ? bad.make(realList) : "<folder>";
        if (bad.make) {
            writeBytes(listFile(), bytes);
        } else {
            fs::remove(listFile());
            fs::create_directories(listFile() / "inside");
        }
        AppProcess app(logFile("list-" + std::to_string(inputs)));
        ASSERT_TRUE(app.waitUntilServing(unreadableFileStart)) << app.output();

        expectedAside.insert(bytes);
        EXPECT_EQ(contents(setAside(listFolder(), "downloads", "unreadable")), expectedAside)
            << "every bad list so far kept, with its bytes";
        EXPECT_EQ(listOrNull(), Json::array());
        // The settings are untouched: a download without a folder goes to the one they name.
        const std::int64_t id = addFresh(std::nullopt);
        EXPECT_EQ(id, 1);
        EXPECT_EQ(storedFolder(), chosen.string());

        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
        EXPECT_FALSE(sanitizerReport(app.output())) << app.output();
        const auto records = savedRecords();
        EXPECT_EQ(records.size(), 1u);
        EXPECT_EQ(records.contains(1) ? records.at(1).value("url", "") : "", url("/files/fresh.bin"));
        EXPECT_EQ(fileText(chosen / "alpha.bin"), alpha); // finished files are never touched
        EXPECT_EQ(fileText(partialFile()), partialBytes);
        if (HasFatalFailure()) {
            return;
        }
    }
    std::cout << "drill figures: " << inputs << " unreadable download lists, " << expectedAside.size()
              << " set aside with their bytes, settings kept every time, 0 bytes lost" << std::endl;
}

// A list whose third record does not read, in each way a record can be wrong: the other two load as they were, the
// list is kept with its bytes under the unreadable name, the settings stay, and a new download works.
TEST_F(InputDrill, ADownloadListWithOneBadRecordLoadsTheOthers) {
    ASSERT_NO_FATAL_FAILURE(seed());
    const Json saved = System::Json::parse(realList);
    const std::vector<std::pair<std::string, std::function<void(Json&)>>> records = {
        {"an unknown state",
         [](Json& record) {
             record["state"] = {{"stopped", Json::object()}};
         }},
        {"an id that is text", [](Json& record) { record["id"] = "1"; }},
        {"an id that is a fraction", [](Json& record) { record["id"] = 1.5; }},
        {"an id past the 64-bit range", [](Json& record) { record["id"] = 18446744073709551615ull; }},
        {"a piece without start", [](Json& record) { record["pieces"][0].erase("start"); }},
        {"a date in another form", [](Json& record) { record["added"] = 1700000000; }},
        {"a size that is no number", [](Json& record) { record["size"] = "huge"; }},
        {"an unknown wait reason",
         [](Json& record) {
             record["state"] = {{"waiting", {{"_0", "paused"}}}};
         }},
        {"two states",
         [](Json& record) {
             record["state"] = {{"queued", Json::object()}, {"paused", Json::object()}};
         }},
        {"a link that is no link", [](Json& record) { record["url"] = "not a link"; }},
    };
    std::multiset<std::string> expectedAside;
    for (const auto& [name, change] : records) {
        SCOPED_TRACE(name);
        ++inputs;
        restore();
        Json bad = saved;
        change(bad["downloads"][2]);
        const std::string bytes = System::Json::dump(bad, 2);
        writeBytes(listFile(), bytes);
        AppProcess app(logFile("record-" + std::to_string(inputs)));
        ASSERT_TRUE(app.waitUntilServing()) << app.output();

        expectedAside.insert(bytes);
        EXPECT_EQ(contents(setAside(listFolder(), "downloads", "unreadable")), expectedAside)
            << "every list with a bad record so far kept, with its bytes";
        const auto all = listed();
        ASSERT_TRUE(all.has_value());
        std::set<std::int64_t> ids;
        for (const auto& item : *all) {
            ids.insert(item.at("id").get<std::int64_t>());
        }
        EXPECT_EQ(ids, (std::set<std::int64_t>{1, 2}));
        const std::int64_t id = addFresh(std::nullopt);
        EXPECT_EQ(id, 3);
        EXPECT_EQ(storedFolder(), chosen.string());

        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
        EXPECT_FALSE(sanitizerReport(app.output())) << app.output();
        const auto kept = savedRecords();
        EXPECT_EQ(kept.size(), 3u);
        EXPECT_EQ(kept.contains(1) ? kept.at(1) : Json(), realRecords[0]) << "as it was";
        EXPECT_EQ(kept.contains(2) ? kept.at(2) : Json(), realRecords[1]) << "as it was";
        EXPECT_EQ(fileText(chosen / "alpha.bin"), alpha);
        EXPECT_EQ(fileText(partialFile()), partialBytes);
        if (HasFatalFailure()) {
            return;
        }
    }
    std::cout << "drill figures: " << records.size() << " lists with one bad record, the other two loaded each time, "
              << expectedAside.size() << " kept with their bytes" << std::endl;
}

// Lists that read but hold odd records: they load, the odd record does no harm when resumed, and the other records
// come out of the run as they went in.
TEST_F(InputDrill, OddRecordsInAReadableListHarmNoOtherRecord) {
    ASSERT_NO_FATAL_FAILURE(seed());
    const Json saved = System::Json::parse(realList);
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    const std::int64_t size = static_cast<std::int64_t>(gamma.size());
    const std::int64_t done = saved["downloads"][2]["pieces"][0]["done"].get<std::int64_t>();
    struct Odd {
        std::string name;
        std::function<void(Json& list)> change; // on the whole saved object; record 3 is the paused one
    };
    const auto pieces = [](Json& list, Json value) { list["downloads"][2]["pieces"] = std::move(value); };
    const std::vector<Odd> cases = {
        {"another version", [](Json& list) { list["version"] = 7; }},
        {"negative numbers",
         [&](Json& list) {
             list["downloads"][2]["size"] = -5;
             list["downloads"][2]["queueOrder"] = std::numeric_limits<std::int64_t>::min();
             pieces(list, Json::array({{{"start", 0}, {"end", size}, {"done", -100}}}));
         }},
        {"negative piece bounds",
         [&](Json& list) {
             pieces(list, Json::array({{{"start", -1000}, {"end", -10}, {"done", 5}},
                                       {{"start", 0}, {"end", size}, {"done", done}}}));
         }},
        {"huge numbers",
         [&](Json& list) {
             list["downloads"][2]["size"] = top;
             list["downloads"][2]["queueOrder"] = top;
             pieces(list, Json::array({{{"start", top - 1}, {"end", top}, {"done", top}}}));
         }},
        {"pieces overlapping",
         [&](Json& list) {
             pieces(list, Json::array({{{"start", 0}, {"end", size}, {"done", done}},
                                       {{"start", size / 4}, {"end", size / 2}, {"done", 0}},
                                       {{"start", size / 4}, {"end", size}, {"done", 7}}}));
         }},
        {"pieces past the size",
         [&](Json& list) {
             pieces(list, Json::array({{{"start", 0}, {"end", size + (1 << 20)}, {"done", done}},
                                       {{"start", size + 5}, {"end", size + 10}, {"done", 5}}}));
         }},
        {"done past the piece",
         [&](Json& list) {
             pieces(list, Json::array({{{"start", 0}, {"end", size / 2}, {"done", size}}}));
         }},
        {"no pieces", [&](Json& list) { pieces(list, Json::array()); }},
        {"duplicate ids",
         [](Json& list) {
             Json copy = list["downloads"][1];
             copy["id"] = 1;
             list["downloads"].push_back(copy);
         }},
        {"an id at the top of the range", [&](Json& list) { list["downloads"][2]["id"] = top; }},
    };

    int resumed = 0;
    int finishedWhole = 0;
    for (const Odd& odd : cases) {
        SCOPED_TRACE(odd.name);
        ++inputs;
        restore();
        Json changed = saved;
        // The paused download fetches from the fast path, so that resuming it ends quickly.
        changed["downloads"][2]["url"] = url("/files/gamma.bin");
        changed["downloads"][2]["partialIdentity"] = partialIdentityNow();
        odd.change(changed);
        writeBytes(listFile(), System::Json::dump(changed, 2));
        const std::int64_t oddId = changed["downloads"][2]["id"].get<std::int64_t>();
        // What loading makes of it: a later record of an id listed already takes the first id none has, one past
        // the largest, and keeps everything else.
        {
            std::set<std::int64_t> all;
            std::int64_t next = 0;
            for (const auto& record : changed["downloads"]) {
                all.insert(record["id"].get<std::int64_t>());
                next = std::max(next, record["id"].get<std::int64_t>());
            }
            next = next == top ? 1 : next + 1;
            std::set<std::int64_t> seen;
            for (auto& record : changed["downloads"]) {
                if (!seen.insert(record["id"].get<std::int64_t>()).second) {
                    while (all.contains(next)) {
                        ++next;
                    }
                    record["id"] = next;
                    all.insert(next);
                    seen.insert(next);
                }
            }
        }

        AppProcess app(logFile("odd-" + std::to_string(inputs)));
        ASSERT_TRUE(app.waitUntilServing()) << app.output();
        EXPECT_TRUE(setAside(listFolder(), "downloads", "unreadable").empty()) << "a readable list stays";
        const auto all = listed();
        ASSERT_TRUE(all.has_value());
        EXPECT_EQ(all->size(), changed["downloads"].size());

        // Resuming the odd download ends somewhere, without bringing the application down.
        EXPECT_EQ(tool({"resume", std::to_string(oddId)}).status, 0);
        ++resumed;
        std::string ended;
        waitUntil(
            [&] {
                ended = state(oddId);
                return ended == "finished" || ended == "failed" || ended == "paused" || ended == "link-expired";
            },
            30s);
        EXPECT_FALSE(app.waitForExit(0ms).has_value()) << app.output();
        if (ended == "finished") {
            ++finishedWhole;
            // Under a numbered name when its partial file was found to be another file (this run's restore writes
            // it anew), which it left alone and started over beside.
            const Json finished = entry(oddId);
            const std::string file = finished.is_object() ? finished.value("file", "") : "";
            EXPECT_EQ(fs::path(file).parent_path(), downloads) << finished;
            EXPECT_EQ(sha256(fileText(file)), sha256(gamma)) << "a finished file is whole";
            if (fs::path(file) != downloads / "gamma.bin") {
                EXPECT_EQ(fileText(partialFile()), partialBytes) << "the other file is left as it was";
                fs::remove(file);
            }
        }
        std::cout << "  " << odd.name << ": the odd download ended " << (ended.empty() ? "unseen" : ended) << std::endl;

        // A new download gets an id of its own and works.
        const std::int64_t id = addFresh(std::nullopt);
        std::set<std::int64_t> ids;
        for (const auto& record : changed["downloads"]) {
            ids.insert(record["id"].get<std::int64_t>());
        }
        EXPECT_FALSE(ids.contains(id)) << "the new download took id " << id << " of an existing one";

        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
        EXPECT_FALSE(sanitizerReport(app.output())) << app.output();
        // Every other download comes out exactly as it went in.
        std::vector<Json> kept;
        const Json after = savedList();
        for (const auto& record : after.at("downloads")) {
            const Json& list = changed["downloads"];
            if (std::find(list.begin(), list.end(), record) != list.end() && record != list[2]) {
                kept.push_back(record);
            }
        }
        EXPECT_EQ(kept.size(), changed["downloads"].size() - 1) << [&] {
            std::string unmatched;
            for (const auto& record : after.at("downloads")) {
                if (std::find(changed["downloads"].begin(), changed["downloads"].end(), record) ==
                    changed["downloads"].end()) {
                    unmatched += System::Json::dump(record) + "\n";
                }
            }
            return unmatched;
        }();
        EXPECT_EQ(after.at("downloads").size(), changed["downloads"].size() + 1);
        EXPECT_EQ(fileText(chosen / "alpha.bin"), alpha);
        EXPECT_EQ(fileText(downloads / "beta.bin"), beta);
        if (HasFatalFailure()) {
            return;
        }
    }
    std::cout << "drill figures: " << inputs << " lists with odd records loaded, " << resumed
              << " odd downloads resumed (" << finishedWhole
              << " finished whole), no other record changed, 0 bytes lost" << std::endl;
}

// A hand-edited list that names another file of the folder as a download's partial file: removing the download, or
// resuming it, leaves that file exactly as it was; only the engine's own partial file is ever removed.
TEST_F(InputDrill, RemoveDeletesOnlyThePartialFileTheApplicationMade) {
    ASSERT_NO_FATAL_FAILURE(seed());
    const Json saved = System::Json::parse(realList);
    const std::string theirs = "a user's own document, not a download's";
    struct Named {
        std::string name;
        fs::path file; // what record 3 names as its partial file
        bool own;
        bool resumeFirst = false;
    };
    const std::vector<Named> cases = {
        {"a user's file", downloads / "thesis.docx", false},
        {"another download's finished file", downloads / "beta.bin", false},
        {"another file's partial name", downloads / "notes.txt.rillvane", false},
        {"a user's file, resumed", downloads / "thesis.docx", false, true},
        {"its own partial file", partialFile(), true},
    };
    int kept = 0;
    for (const Named& named : cases) {
        SCOPED_TRACE(named.name);
        ++inputs;
        restore();
        const std::string before = named.own ? partialBytes : fs::exists(named.file) ? fileText(named.file) : theirs;
        writeBytes(named.file, before);
        if (!named.own) {
            fs::remove(partialFile()); // the record no longer names it
        }
        Json changed = saved;
        changed["downloads"][2]["url"] = url("/files/gamma.bin");
        changed["downloads"][2]["partial"] = "file://" + named.file.string();
        changed["downloads"][2].erase("partialIdentity");
        writeBytes(listFile(), System::Json::dump(changed, 2));

        AppProcess app(logFile("partial-" + std::to_string(inputs)));
        ASSERT_TRUE(app.waitUntilServing()) << app.output();
        if (named.resumeFirst) {
            ASSERT_EQ(tool({"resume", "3"}).status, 0);
            ASSERT_TRUE(waitForState(3, "finished", 30s)) << entry(3).dump();
            EXPECT_EQ(sha256(fileText(downloads / "gamma.bin")), sha256(gamma));
        }
        ASSERT_EQ(tool({"remove", "3"}).status, 0);
        ASSERT_TRUE(waitUntil([&] { return !entry(3).is_object(); }, 10s));
        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
        if (named.own) {
            EXPECT_FALSE(fs::exists(named.file)) << "its own partial file goes with it";
        } else {
            ASSERT_TRUE(fs::exists(named.file));
            EXPECT_EQ(fileText(named.file), before);
            kept += fileText(named.file) == before ? 1 : 0;
            if (named.file != downloads / "beta.bin") {
                fs::remove(named.file);
            }
        }
        EXPECT_EQ(fileText(downloads / "beta.bin"), beta);
        if (HasFatalFailure()) {
            return;
        }
    }
    std::cout << "drill figures: " << cases.size() << " lists naming a partial file, " << kept
              << " files the application did not make left as they were" << std::endl;
}

// A file put where a paused download's partial file was, so that it is not the one the list saved: neither removing
// the download nor starting it over deletes or empties it, and a download that starts over takes a fresh partial
// name beside it. So too for a list edited to name another partial file with the saved identity.
TEST_F(InputDrill, AFileThatIsntTheSavedPartialFileIsNeverDeletedNorEmptied) {
    ASSERT_NO_FATAL_FAILURE(seed());
    const Json saved = System::Json::parse(realList);
    ASSERT_TRUE(saved["downloads"][2].contains("partialIdentity")) << saved["downloads"][2].dump();
    const std::string theirs = "a user's own file, moved to where the download kept its bytes";
    const std::string anotherAnother = "another download's file, as the hand-edited list has it";
    const fs::path named = downloads / "gamma (1).bin.rillvane";
    struct Case {
        std::string name;
        fs::path at;    // where the other file is, the record naming it
        bool resumable; // else the download can only start over
        std::string command;
    };
    const std::vector<Case> cases = {
        {"removed", partialFile(), true, "remove"},
        {"resumed, then removed", partialFile(), true, "resume"},
        {"started over", partialFile(), false, "resume"},
        {"another partial file named by hand, removed", named, true, "remove"},
        {"another partial file named by hand, started over", named, false, "resume"},
    };
    int kept = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++inputs;
        restore();
        // Made before the old one goes, so that it can't get the old one's inode number back.
        const std::string bytes = c.at == named ? anotherAnother : theirs;
        writeBytes(c.at.string() + ".new", bytes);
        fs::rename(c.at.string() + ".new", c.at);
        Json changed = saved;
        changed["downloads"][2]["url"] = url("/files/gamma.bin");
        changed["downloads"][2]["partial"] = System::Url::file(c.at).absoluteString();
        changed["downloads"][2]["resumable"] = c.resumable;
        writeBytes(listFile(), System::Json::dump(changed, 2));

        AppProcess app(logFile("another-" + std::to_string(inputs)));
        ASSERT_TRUE(app.waitUntilServing()) << app.output();
        if (c.command == "resume") {
            ASSERT_EQ(tool({"resume", "3"}).status, 0);
            ASSERT_TRUE(waitUntil(
                [&] {
                    const std::string now = state(3);
                    return now == "finished" || now == "failed";
                },
                60s))
                << entry(3).dump();
            const Json ended = entry(3);
            if (ended.value("state", "") == "failed") {
                EXPECT_TRUE(ended.value("reason", "").ends_with("Another file was put in its place.")) << ended.dump();
            } else {
                // Fetched whole into a fresh partial file, whose name the finished file took.
                const fs::path file = ended.value("file", "");
                EXPECT_EQ(sha256(fileText(file)), sha256(gamma)) << ended.dump();
                fs::remove(file);
            }
            EXPECT_EQ(fileText(c.at), bytes);
        }
        if (c.command == "remove" || state(3) == "failed") {
            ASSERT_EQ(tool({"remove", "3"}).status, 0);
            ASSERT_TRUE(waitUntil([&] { return !entry(3).is_object(); }, 10s));
        }
        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
        ASSERT_TRUE(fs::exists(c.at));
        EXPECT_EQ(fileText(c.at), bytes);
        kept += fileText(c.at) == bytes ? 1 : 0;
        EXPECT_EQ(fileText(downloads / "beta.bin"), beta);
        fs::remove(c.at);
        for (const std::string& name : filesIn(downloads)) {
            if (name.starts_with("gamma (") && fs::path(downloads / name) != c.at) {
                fs::remove(downloads / name); // a fresh partial file a run left behind
            }
        }
        if (HasFatalFailure()) {
            return;
        }
    }
    std::cout << "drill figures: " << cases.size() << " lists whose partial file was replaced, " << kept
              << " of the files put there left as they were" << std::endl;
}

// Unreadable or odd settings files: a bad one is set aside under its own name with its bytes, and no download is
// lost; an odd entry in a readable one costs nothing else in it.
TEST_F(InputDrill, ASettingsFileThatCannotBeReadIsSetAsideAndNoDownloadIsLost) {
    ASSERT_NO_FATAL_FAILURE(seed());
    const Json stored = System::Json::parse(realDefaults);
    Json wrongTypes = stored;
    wrongTypes["config"] = {{"data", 5}};
    std::vector<BadFile> cases = unreadableFiles("[" + realDefaults + "]", "\"" + std::string(3, '\t') + "\"", "7");

    // Readable files with odd entries: not set aside, the other entries stay.
    struct Odd {
        std::string name;
        Json config;
    };
    const std::vector<Odd> odd = {
        {"an entry of the wrong type", 5},
        {"data that is no base64", {{"data", "!!!="}}},
        {"data that is no JSON", {{"data", base64("{\"folder\": ")}}},
        {"settings of the wrong kind", {{"data", base64("[1, 2]")}}},
        {"settings with wrong types", {{"data", base64(R"({"folder": 7, "connections": -3, "rules": 4})")}}},
        {"settings with huge numbers",
         {{"data", base64(R"({"connections": 9223372036854775807, "simultaneous": -9223372036854775808,
                              "speedLimit": -1, "connectionsPerServer": 1e300})")}}},
        {"a text entry", {{"string", "folder"}}},
        {"both tags", {{"data", base64("{}")}, {"string", "x"}}},
    };

    std::multiset<std::string> expectedAside;
    const auto runCase = [&](const std::string& name, const std::optional<std::string>& bytes, bool readable) {
        SCOPED_TRACE(name);
        ++inputs;
        restore();
        if (bytes) {
            writeBytes(defaultsFile(), *bytes);
        } else {
            fs::remove(defaultsFile());
            fs::create_directories(defaultsFile() / "inside");
        }
        AppProcess app(logFile("defaults-" + std::to_string(inputs)));
        ASSERT_TRUE(app.waitUntilServing(unreadableFileStart)) << app.output();
        if (!readable) {
            expectedAside.insert(bytes.value_or("<folder>"));
        }
        EXPECT_EQ(contents(setAside(defaultsFile().parent_path(), "defaults", "corrupt")), expectedAside)
            << "every bad settings file so far kept, with its bytes";
        expectSeededDownloads();
        addFresh(downloads);

        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
        EXPECT_FALSE(sanitizerReport(app.output())) << app.output();
        // Every download comes out of the run as it went in, with the new one after them.
        const auto records = savedRecords();
        ASSERT_EQ(records.size(), 4u) << savedList();
        for (std::int64_t id = 1; id <= 3; ++id) {
            EXPECT_EQ(records.at(id), realRecords[static_cast<std::size_t>(id - 1)]) << id;
        }
        EXPECT_EQ(fileText(partialFile()), partialBytes);
        if (readable) {
            const Json after = System::Json::parse(fileText(defaultsFile()));
            EXPECT_EQ(after.value("keep", Json()), Json({{"string", "me"}})) << "the other entries stay";
        }
    };
    for (const BadFile& bad : cases) {
        runCase(bad.name, bad.make ? std::optional(bad.make(realDefaults)) : std::nullopt, false);
        if (HasFatalFailure()) {
            return;
        }
    }
    for (const Odd& entry : odd) {
        Json text = stored;
        text["config"] = entry.config;
        text["keep"] = {{"string", "me"}};
        runCase(entry.name, System::Json::dump(text, 2), true);
        if (HasFatalFailure()) {
            return;
        }
    }
    std::cout << "drill figures: " << inputs << " bad settings files, " << expectedAside.size()
              << " set aside with their bytes, every download kept every time, 0 bytes lost" << std::endl;
}

// ---- The control socket ----

struct Request {
    std::string name;
    std::string bytes;
    std::string answer; // the whole answer expected
};

TEST_F(InputDrill, HostileRequestsOnTheSocketLeaveTheApplicationServing) {
    AppProcess app(logFile("socket"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    const std::int64_t kept = addedId(tool({"add", url("/files/alpha.bin"), "--to", downloads.string()}));
    ASSERT_TRUE(waitForState(kept, "finished"));
    const std::string refused = "error\n" + notACommand;

    const std::vector<Request> requests = {
        {"garbage", "hello, application", refused},
        {"a bare word", "list", refused},
        {"a line", "[\"list\"]\n", ""}, // white space after the array is still JSON; the list is checked below
        {"an object", R"({"list": []})", refused},
        {"an array of numbers", "[1, 2]", refused},
        {"a text mixed in", R"(["list", 3])", refused},
        {"two arrays", R"(["list"]["list"])", refused},
        {"cut", R"(["li)", refused},
        {"nothing", "", refused},
        {"invalid UTF-8", "[\"\xff\xfe\xc0\xaf\"]", refused},
        {"an overlong slash", "[\"list\xc0\xaf\"]", refused},
        {"a raw NUL", std::string("[\"list\0\"]", 9), refused},
        {"an escaped NUL", R"(["list\u0000"])", "error\n" + unknownCommand(std::string("list\0", 5))},
        {"a lone surrogate", R"(["\ud800"])", refused},
        {"no command", "[]", "error\n" + noCommand},
        {"deeply nested", std::string(500'000, '[') + std::string(500'000, ']'), refused},
        {"past the limit", "[\"add\", \"" + std::string(2 << 20, 'x') + "\"]", "error\n" + tooLong},
        {"just under the limit", "[\"add\", \"" + std::string((1 << 20) - 100, 'x') + "\"]", "error\n" + noLinks},
    };
    for (const Request& request : requests) {
        SCOPED_TRACE(request.name);
        ++inputs;
        const Exchange got = exchange(request.bytes);
        ASSERT_TRUE(got.connected);
        EXPECT_TRUE(got.closed);
        if (request.name == "a line") {
            EXPECT_TRUE(got.answer.starts_with("ok\n[")) << got.answer.substr(0, 200);
        } else {
            EXPECT_EQ(got.answer, request.answer);
        }
        ASSERT_FALSE(app.waitForExit(0ms).has_value()) << app.output();
    }

    // A very long stream: the server stops reading at the limit, answers and closes; the sender is not held.
    {
        ++inputs;
        const int fd = connectRaw();
        ASSERT_GE(fd, 0);
        const auto started = Clock::now();
        sendAll(fd, "[\"" + std::string(64 << 20, 'y'));
        Exchange got;
        readAnswer(fd, got, 20s);
        ::close(fd);
        EXPECT_EQ(got.answer, "error\n" + tooLong);
        EXPECT_LT(Clock::now() - started, 30s);
    }

    // Many at once: lists from many clients, and clients that connect and leave at once.
    {
        constexpr int clients = 48;
        std::atomic<int> answered{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] {
                if (i % 2 == 0) {
                    if (exchange(R"(["list"])").answer.starts_with("ok\n[")) {
                        ++answered;
                    }
                } else if (const int fd = connectRaw(); fd >= 0) {
                    ::close(fd);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        inputs += clients;
        EXPECT_EQ(answered.load(), clients / 2);
    }

    // A client that asks for an answer larger than the socket holds and never reads it: the others wait for it only
    // until the time-out.
    std::chrono::milliseconds nonReaderHeldOthers{};
    {
        ++inputs;
        const int fd = connectRaw();
        ASSERT_GE(fd, 0);
        sendAll(fd, System::Json::dump(Json::array({std::string(900'000, 'q')})));
        ::shutdown(fd, SHUT_WR);
        std::this_thread::sleep_for(500ms);
        std::atomic<bool> done{false};
        // Should the application stay stuck, the client leaves after a while, so that the drill itself ends.
        std::thread leaving([&] {
            for (int i = 0; i < 400 && !done; ++i) {
                std::this_thread::sleep_for(50ms);
            }
            ::shutdown(fd, SHUT_RDWR);
        });
        const auto started = Clock::now();
        const ToolRun meanwhile = tool({"list"});
        nonReaderHeldOthers = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        done = true;
        leaving.join();
        ::close(fd);
        EXPECT_EQ(meanwhile.status, 0);
        EXPECT_LT(nonReaderHeldOthers, 15s) << "a client that does not read holds every other";
    }

    // A silent client: answered after the read time-out, and meanwhile others wait for it.
    std::chrono::milliseconds silentHeldOthers{};
    {
        ++inputs;
        const auto started = Clock::now();
        std::thread silent([&] { EXPECT_EQ(exchange("", false).answer, refused); });
        std::this_thread::sleep_for(300ms);
        const ToolRun meanwhile = tool({"list"});
        silentHeldOthers = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        silent.join();
        EXPECT_EQ(meanwhile.status, 0);
    }

    // A client that sends one byte a second: the others never wait for it, and what it sent by its request's
    // deadline is its request (the start of an array, so no command).
    std::chrono::milliseconds dripHeldOthers{};
    {
        ++inputs;
        std::atomic<bool> stop{false};
        std::thread drip([&] {
            const int fd = connectRaw();
            if (fd < 0) {
                return;
            }
            const std::string request = R"(["list"])";
            for (std::size_t i = 0; i < request.size() && !stop; ++i) {
                sendAll(fd, request.substr(i, 1));
                std::this_thread::sleep_for(1s);
            }
            ::shutdown(fd, SHUT_WR);
            Exchange got;
            readAnswer(fd, got, 10s);
            EXPECT_EQ(got.answer, "error\n" + notACommand);
            ::close(fd);
        });
        std::this_thread::sleep_for(300ms);
        const auto started = Clock::now();
        const ToolRun meanwhile = tool({"list"});
        dripHeldOthers = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        EXPECT_EQ(meanwhile.status, 0);
        drip.join();
    }

    // A client of another user is closed on without an answer, even once the socket's mode would let it in.
    int refusedPeers = 0;
    if (::geteuid() == 0) {
        ++inputs;
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        for (fs::path folder = socketFile().parent_path(); folder != home.root().parent_path();
             folder = folder.parent_path()) {
            fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
        }
        fs::permissions(socketFile(), fs::perms::all, fs::perm_options::add);
        const std::string request =
            System::Json::dump(Json::array({"add", url("/files/beta.bin"), "--to", downloads.string()}));
        int result[2];
        ASSERT_EQ(::pipe(result), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(result[0]);
            char verdict = 'x';
            if (::setgid(gid) == 0 && ::setuid(uid) == 0) {
                const int fd = connectRaw();
                if (fd < 0) {
                    verdict = 'c'; // could not connect at all
                } else {
                    sendAll(fd, request);
                    ::shutdown(fd, SHUT_WR);
                    char byte = 0;
                    const ssize_t got = ::recv(fd, &byte, 1, 0);
                    // Closed with the request unread, the connection ends in a reset rather than an end of file.
                    verdict = got == 0 || (got < 0 && errno == ECONNRESET) ? 'n' : got > 0 ? 'a' : 'e';
                }
            }
            [[maybe_unused]] auto wrote = ::write(result[1], &verdict, 1);
            ::_exit(0);
        }
        ::close(result[1]);
        char verdict = 0;
        EXPECT_EQ(::read(result[0], &verdict, 1), 1);
        ::close(result[0]);
        ::waitpid(child, nullptr, 0);
        EXPECT_EQ(verdict, 'n') << "n: closed without an answer; a: answered; c: could not connect";
        refusedPeers += verdict == 'n';
        fs::permissions(socketFile(), fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove);
    }

    // After all of it: the application answers, with its download as it was and nothing added.
    const auto all = listed();
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 1u) << *all;
    EXPECT_EQ(all->at(0).value("state", ""), "finished");
    EXPECT_EQ(fileText(downloads / "alpha.bin"), alpha);

    // A client that never finishes its request does not keep the application from quitting.
    {
        ++inputs;
        std::atomic<bool> stop{false};
        std::thread drip([&] {
            const int fd = connectRaw();
            if (fd < 0) {
                return;
            }
            for (int i = 0; i < 40 && !stop; ++i) {
                sendAll(fd, i == 0 ? "[" : " ");
                std::this_thread::sleep_for(1s);
            }
            ::close(fd);
        });
        std::this_thread::sleep_for(1s);
        const auto asked = Clock::now();
        app.signal(SIGTERM);
        const auto status = app.waitForExit(15s);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
        stop = true;
        drip.join();
        EXPECT_EQ(status, 0) << "still running " << took.count() << " ms after SIGTERM: " << app.output();
        std::cout << "  quit while a client dripped: " << took.count() << " ms" << std::endl;
    }
    if (!app.waitForExit(20s)) {
        return;
    }
    EXPECT_FALSE(sanitizerReport(app.output())) << app.output();
    EXPECT_EQ(savedList().at("downloads").size(), 1u);
    std::cout << "drill figures: " << inputs << " hostile socket inputs, " << refusedPeers
              << " foreign-user connection refused, silent client held others " << silentHeldOthers.count()
              << " ms, 1-byte/s client held others " << dripHeldOthers.count()
              << " ms, a client that never reads held others " << nonReaderHeldOthers.count() << " ms, 0 downloads lost"
              << std::endl;
}

// A link that carries a password and a token: `list` shows the password as ***, the saved list keeps the link
// whole (so the download can go on), and the finished file's origin attribute, which any user who may read the
// file may read, holds neither the user information nor the query.
TEST_F(InputDrill, ALinksSecretsStayOutOfTheListAndTheFinishedFile) {
    AppProcess app(logFile("secrets"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    const std::string plain = url("/files/alpha.bin");
    ASSERT_TRUE(plain.starts_with("http://"));
    const std::string secret = "http://drill:s3cr3t@" + plain.substr(7) + "?token=t0k3n";
    const std::int64_t id = addedId(tool({"add", secret, "--to", downloads.string()}));
    ASSERT_TRUE(waitForState(id, "finished")) << entry(id).dump();
    EXPECT_EQ(fileText(downloads / "alpha.bin"), alpha);

    const ToolRun listing = tool({"list"});
    ASSERT_EQ(listing.status, 0);
    EXPECT_EQ(listing.out.find("s3cr3t"), std::string::npos) << listing.out;
    EXPECT_EQ(entry(id).value("url", ""), "http://drill:***@" + plain.substr(7) + "?token=t0k3n");
    EXPECT_EQ(savedRecords()[id].value("url", ""), secret) << "the download keeps its whole link";

    char value[4096];
    const ssize_t size = ::getxattr((downloads / "alpha.bin").c_str(), "user.xdg.origin.url", value, sizeof value);
    if (size < 0 && errno == ENOTSUP) {
        std::cout << "  this file system keeps no user attributes" << std::endl;
    } else {
        ASSERT_GE(size, 0) << std::strerror(errno);
        EXPECT_EQ(std::string(value, static_cast<std::size_t>(size)), plain);
    }
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
}

// One client connecting, sending `list` and closing again as fast as it can, while the application lists 2,000
// downloads: the application's descriptors stay bounded meanwhile, and `list` is answered once the flood stops.
TEST_F(InputDrill, AFloodOfClientsThatAskAndLeaveNeverLocksOutList) {
    ASSERT_NO_FATAL_FAILURE(seed());
    Json many = System::Json::parse(realList);
    constexpr std::int64_t more = 2000;
    for (std::int64_t i = 0; i < more; ++i) {
        Json copy = realRecords[1]; // the finished beta.bin
        copy["id"] = 4 + i;
        many["downloads"].push_back(copy);
    }
    restore();
    writeBytes(listFile(), System::Json::dump(many, 2));
    AppProcess app(logFile("flood"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    const auto all = listed();
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), static_cast<std::size_t>(3 + more));

    const fs::path descriptors = "/proc/" + std::to_string(app.pid()) + "/fd";
    const auto count = [&] {
        std::size_t found = 0;
        std::error_code error;
        for (auto item = fs::directory_iterator(descriptors, error); !error && item != fs::directory_iterator();
             item.increment(error)) {
            ++found;
        }
        return found;
    };
    const std::size_t before = count();
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread flood([&] {
        const std::string request = R"(["list"])";
        while (!stop) {
            const int fd = connectRaw();
            if (fd < 0) {
                continue;
            }
            sendAll(fd, request);
            ::close(fd);
            ++sent;
        }
    });
    std::size_t most = before;
    for (int sample = 0; sample < 60; ++sample) {
        std::this_thread::sleep_for(50ms);
        most = std::max(most, count());
    }
    stop = true;
    flood.join();
    const ToolRun after = tool({"list"});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(System::Json::parse(after.out.empty() ? "[]" : after.out).size(), static_cast<std::size_t>(3 + more));
    // What is being read, what waits for the main thread and what is being answered, with room to spare.
    EXPECT_LE(most - before, 1000u) << "descriptors held during the flood";
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(30s), 0) << app.output();
    EXPECT_FALSE(sanitizerReport(app.output())) << app.output();
    std::cout << "drill figures: " << sent.load() << " clients that asked and left, at most " << (most - before)
              << " more descriptors held meanwhile, list answered after it in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(after.took).count() << " ms" << std::endl;
}

// ---- The command line ----

struct Command {
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::string err; // the whole of standard error expected, newline included
};

TEST_F(InputDrill, HostileCommandLinesGetASentenceAndHarmNothing) {
    AppProcess app(logFile("cli"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    const std::int64_t kept = addedId(tool({"add", url("/files/alpha.bin"), "--to", downloads.string()}));
    ASSERT_TRUE(waitForState(kept, "finished"));

    const std::string link = url("/files/beta.bin");
    const std::string addUsage = "rillvane add <link|file>\u2026 [--to <folder>] [--checksum <hash>]";
    std::vector<std::string> manyArguments(100'000, "x");
    manyArguments.front() = "add";
    std::vector<std::string> manyListArguments(100'000, "--all");
    manyListArguments.front() = "list";
    // A single argument may hold at most 128 KiB; a request of 1 MiB and more is spread over several.
    std::vector<std::string> megabyte{"add"};
    for (int i = 0; i < 9; ++i) {
        megabyte.push_back(std::string(127 << 10, 'z'));
    }
    std::vector<std::string> underMegabyte(megabyte.begin(), megabyte.end() - 1);

    const std::vector<Command> commands = {
        {"an empty word", {""}, 2, unknownCommand("") + "\n"},
        {"a word of blanks", {" \t "}, 2, unknownCommand(" \t ") + "\n"},
        {"a word that is not UTF-8", {"\xff\xfe"}, 2, unknownCommand("\xff\xfe") + "\n"},
        {"a word of control characters", {"\x01\x1b[31m\x7f"}, 2, unknownCommand("\x01\x1b[31m\x7f") + "\n"},
        // A first argument with a hyphen is no command unless it is the desktop entry's own option: it neither
        // starts the application nor reaches the running one.
        {"an unknown option", {"--frobnicate"}, 2, unknownCommand("--frobnicate") + "\n"},
        {"a short unknown option", {"-x", "--bogus"}, 2, unknownCommand("-x") + "\n"},
        {"a huge word", {std::string(127 << 10, 'w')}, 2, unknownCommand(std::string(127 << 10, 'w')) + "\n"},
        {"add with nothing", {"add"}, 1, noLinks + "\n"},
        {"add with an empty link", {"add", ""}, 1, noLinks + "\n"},
        {"add with a link that is not UTF-8", {"add", "\xff\xfe\xfd"}, 1, noLinks + "\n"},
        {"add with control characters", {"add", "\x01\x02\x03\x1b"}, 1, noLinks + "\n"},
        {"add with a scheme alone", {"add", "http://"}, 1, noLinks + "\n"},
        {"add with another scheme", {"add", "ftp://127.0.0.1/x", "file:///etc/passwd"}, 1, noLinks + "\n"},
        // Refused by the tool alone, status 2, as a usage error.
        {"add with an unknown option",
         {"add", "--bogus"},
         2,
         "There's no option --bogus for add (give a file whose name begins with \"-\" as ./--bogus): " + addUsage +
             "\n"},
        {"add with a checksum that is none", {"add", link, "--checksum", "zz"}, 2, notAChecksum + "\n"},
        {"add with an empty checksum", {"add", link, "--sha256", ""}, 2, notAChecksum + "\n"},
        {"add with a checksum that is not UTF-8", {"add", link, "--md5", "\xff\xff"}, 2, notAChecksum + "\n"},
        {"add with --to and nothing after", {"add", "--to"}, 2, "--to needs a folder after it: " + addUsage + "\n"},
        {"add with 100,000 arguments", manyArguments, 1,
         "There's no file \"x\", and it holds no http or https link: " + addUsage + "\n"},
        {"add with just under 1 MiB", underMegabyte, 1, noLinks + "\n"},
        // More than one request holds goes in several, each answered for itself.
        {"add with over 1 MiB", megabyte, 1, noLinks + "\n"},
        {"pause with no number", {"pause"}, 1, "Say which download: rillvane pause <number|all>\n"},
        {"pause with a number out of range",
         {"pause", "99999999999999999999"},
         2,
         "No download 99999999999999999999. `rillvane list` shows their numbers.\n"},
        // Refused by the tool, which repeats the bytes as given.
        {"remove with a number that is not UTF-8",
         {"remove", "\xff"},
         2,
         "No download \xff. `rillvane list` shows their numbers.\n"},
        {"resume with a negative number",
         {"resume", "-1"},
         2,
         "No download -1. `rillvane list` shows their numbers.\n"},
    };
    for (const Command& command : commands) {
        SCOPED_TRACE(command.name);
        ++inputs;
        const ToolRun run = tool(command.arguments);
        EXPECT_EQ(run.status, command.status) << run.err.substr(0, 300);
        EXPECT_EQ(run.err, command.err) << run.err.substr(0, 300);
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(sanitizerReport(run.err));
        ASSERT_FALSE(app.waitForExit(0ms).has_value()) << app.output();
    }
    {
        // Words a command doesn't take are refused, the first of them shown, never all 100,000.
        ++inputs;
        const ToolRun run = tool(manyListArguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.starts_with("Too many words for rillvane list: \"--all --all ")) << run.err.substr(0, 300);
        EXPECT_TRUE(run.err.ends_with("\u2026\" isn't part of it. Usage: rillvane list\n")) << run.err.substr(0, 300);
        EXPECT_LT(run.err.size(), 200u);
        EXPECT_EQ(run.out, "");
    }

    const auto all = listed();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 1u) << *all;
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
    EXPECT_FALSE(sanitizerReport(app.output())) << app.output();
    EXPECT_EQ(fileText(downloads / "alpha.bin"), alpha);
    EXPECT_EQ(savedList().at("downloads").size(), 1u);
    std::cout << "drill figures: " << inputs << " hostile command lines, each a sentence and a non-zero status, "
              << "0 downloads lost" << std::endl;
}

} // namespace
} // namespace Drills
