#include "RillvaneLinux/JSONDownloadStore.h"

#include "RillvaneLinux/DiskFile.h"
#include "RillvaneLinux/Posix.h"
#include "System/Descriptor.h"
#include "System/Json.h"
#include "support/Engine/EngineLogCapture.h"
#include "support/FileText.h"
#include "support/ManualMainQueue.h"
#include "support/TempHome.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <mutex>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Rillvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using RillvaneCore::Piece;
using RillvaneCore::PieceList;
using RillvaneEngine::PieceFile;

System::Url url(const std::string& text) {
    return *System::Url::parse(text);
}

const System::Date added = System::Date(std::chrono::milliseconds(1'766'112'884'123)); // 2025-12-19T02:54:44.123Z

DownloadRecord record(std::int64_t id) {
    return DownloadRecord(id, url("https://example.com/f" + std::to_string(id)), url("file:///tmp/Downloads/"),
                          std::nullopt, added);
}

// A download under way: its partial file and how far each of its two pieces got.
DownloadRecord running(std::int64_t id, const fs::path& partial, std::int64_t first, std::int64_t second) {
    DownloadRecord r = record(id);
    r.folder = System::Url::file(partial.parent_path(), true); // the partial file lies in its folder
    r.name = "f" + std::to_string(id);
    r.partial = System::Url::file(partial);
    r.size = 2000;
    r.resumable = true;
    r.state = DownloadState::downloading();
    r.pieces = PieceList{{.start = 0, .end = 1000, .done = first}, {.start = 1000, .end = 2000, .done = second}};
    return r;
}

// Hands the records to the store as the engine does, one shared record each.
void save(JSONDownloadStore& store, const std::vector<DownloadRecord>& records,
          std::vector<std::shared_ptr<PieceFile>> syncing = {}) {
    std::vector<RillvaneEngine::SavedRecord> saved;
    for (const auto& record : records) {
        saved.push_back(std::make_shared<const DownloadRecord>(record));
    }
    store.save(std::move(saved), std::move(syncing));
}

std::string threadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// A piece file that notes its syncs, can fail them and can hold one until the test lets it go.
class ProbeFile final : public PieceFile {
public:
    explicit ProbeFile(std::string name, std::vector<std::string>* log = nullptr, bool fails = false)
        : name_(std::move(name)), log_(log), fails_(fails),
          url_(*System::Url::parse("https://probe.invalid/" + name_)) {}

    void write(std::span<const std::byte>, std::int64_t) override {}
    void sync() override {
        {
            std::unique_lock lock(mutex_);
            thread_ = threadName();
            if (log_) {
                // Files of one save sync at once, each on its own thread, into the one log.
                static std::mutex logLock;
                std::lock_guard logged(logLock);
                log_->push_back(name_);
            }
            syncing_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
        }
        if (fails_) {
            throw RillvaneEngine::FileError("Input/output error");
        }
    }
    void close() override {}
    // Not a local file: it belongs to no download the store could tell.
    const System::Url& url() const override { return url_; }
    bool startedEmpty() const override { return true; }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    bool waitUntilSyncing() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [this] { return syncing_; });
    }
    std::string thread() {
        std::lock_guard lock(mutex_);
        return thread_;
    }

private:
    std::string name_;
    std::vector<std::string>* log_;
    bool fails_;
    System::Url url_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool syncing_ = false;
    std::string thread_;
};

#if defined(__x86_64__)
// From now on, in every thread of the process, fsync of that descriptor number fails with EIO: a write-back lost
// after the file had synced well. Only for a process that ends soon after (a death-test child).
bool failFsyncOn(int fd) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(fd), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{.len = static_cast<unsigned short>(std::size(filter)), .filter = filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

// Whether this machine lets a process filter its system calls, tried in a child that does nothing else.
bool filtersWork() {
    const pid_t child = ::fork();
    if (child == 0) {
        sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
        sock_fprog program{.len = 1, .filter = allow};
        const bool works = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
        ::_exit(works ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int descriptorOn(const fs::path& path) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == path) {
            return std::stoi(entry.path().filename().string());
        }
    }
    return -1;
}
#endif

class JSONDownloadStoreTest : public ::testing::Test {
protected:
    fs::path folder() const { return home_.data() / "Rillvane"; }
    fs::path file() const { return folder() / "downloads.json"; }

    // What a fresh store reads from the file.
    std::vector<DownloadRecord> readBack() const { return JSONDownloadStore(System::Url::file(file()), main_).load(); }
    PieceList savedPieces(std::int64_t id) const {
        for (const auto& r : readBack()) {
            if (r.id == id) {
                return r.pieces;
            }
        }
        return {};
    }

    fs::path partial(const std::string& name) const { return home_.root() / name; }
    // A partial file whose every sync fails, as after a lost write-back: fsync is refused on a pipe.
    std::shared_ptr<DiskFile> failingFile(const std::string& name) const {
        const fs::path path = partial(name);
        EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
        return std::make_shared<DiskFile>(System::Url::file(path), false);
    }

    TestSupport::TempHome home_;
    mutable TestSupport::ManualMainQueue main_;
};

TEST_F(JSONDownloadStoreTest, StandardLocationIsInTheDataFolder) {
    EXPECT_EQ(JSONDownloadStore::standardLocation(), System::Url::file(file()));
}

TEST_F(JSONDownloadStoreTest, NoFileLoadsEmptyAndTheFirstSaveMakesFolderAndFile) {
    TestSupport::EngineLogCapture log;
    JSONDownloadStore store(JSONDownloadStore::standardLocation(), main_);
    EXPECT_TRUE(store.load().empty());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(fs::exists(folder()));

    save(store, {}, {});
    store.flush();
    EXPECT_EQ(TestSupport::fileText(file()), "{\n  \"downloads\": [],\n  \"version\": 1\n}");
    EXPECT_EQ(fs::status(folder()).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0600));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(JSONDownloadStoreTest, RecordsRoundTripInOrderWithWholeSecondDates) {
    DownloadRecord first = running(3, partial("a.rillvane"), 10, 20);
    first.referrer = url("https://example.com/page");
    first.checksum = RillvaneCore::Checksum(RillvaneCore::Checksum::Algorithm::sha1, std::string(40, 'c'));
    first.completed = added + 1500ms;
    DownloadRecord second = record(1);
    second.state = DownloadState::failed("The server stopped answering.");
    {
        JSONDownloadStore store(System::Url::file(file()), main_);
        save(store, {first, second}, {});
        store.flush();
    }
    const std::string text = TestSupport::fileText(file());
    EXPECT_LT(text.find("\"downloads\""), text.find("\"version\""));
    EXPECT_NE(text.find("\"added\": \"2025-12-19T02:54:44Z\""), std::string::npos);

    const auto loaded = readBack();
    ASSERT_EQ(loaded.size(), 2u);
    first.added = System::Date(std::chrono::milliseconds(1'766'112'884'000));
    first.completed = System::Date(std::chrono::milliseconds(1'766'112'885'000));
    second.added = first.added;
    EXPECT_EQ(loaded[0], first);
    EXPECT_EQ(loaded[1], second);
}

TEST_F(JSONDownloadStoreTest, AnyVersionNumberReads) {
    fs::create_directories(folder());
    const std::string record =
        System::Json::dump(running(5, partial("p"), 1, 2).toJson(System::Json::DateCoding::iso8601()));
    TestSupport::writeText(file(), "{\"version\": 7, \"downloads\": [" + record + "]}");
    TestSupport::EngineLogCapture log;
    const auto loaded = readBack();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].id, 5);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(JSONDownloadStoreTest, LoadingRemovesTheTemporariesOfSavesAKillCutShort) {
    fs::create_directories(folder());
    const std::string record =
        System::Json::dump(running(5, partial("p"), 1, 2).toJson(System::Json::DateCoding::iso8601()));
    TestSupport::writeText(file(), "{\"version\": 1, \"downloads\": [" + record + "]}");
    // Left by saves killed before their rename, and names that only look alike, which stay.
    for (const char* name : {".downloads.json.a1B2c3", ".downloads.json.zzzzzz"}) {
        TestSupport::writeText(folder() / name, "{\"version\": 1, \"downloads\": [");
    }
    for (const char* name : {".downloads.json.toolong", "downloads.json.a1B2c3", ".other.json.a1B2c3"}) {
        TestSupport::writeText(folder() / name, "kept");
    }
    fs::create_directory(folder() / ".downloads.json.folder");

    const auto loaded = readBack();
    ASSERT_EQ(loaded.size(), 1u);
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(folder())) {
        left.push_back(item.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".downloads.json.folder", ".downloads.json.toolong", ".other.json.a1B2c3",
                                              "downloads.json", "downloads.json.a1B2c3"}));
}

TEST_F(JSONDownloadStoreTest, AnUnreadableListIsSetAsideNeverOverAnEarlierOne) {
    const std::string good = System::Json::dump(record(1).toJson(System::Json::DateCoding::iso8601()));
    struct Case {
        const char* name;
        std::optional<std::string> text; // absent: a folder where the file should be
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"not JSON", "downloads!", "couldn't read the saved downloads: The given data was not valid JSON."},
        {"empty", "", "couldn't read the saved downloads: The given data was not valid JSON."},
        {"NUL bytes", "{\"version\": 1,\0 \"downloads\": []}"s,
         "couldn't read the saved downloads: The given data was not valid JSON."},
        {"no version", "{\"downloads\": []}", ""},
        {"version as text", "{\"version\": \"1\", \"downloads\": []}", ""},
        {"no downloads", "{\"version\": 1}", ""},
        {"not an object", "[1, 2]", ""},
        {"a record that does not decode", "{\"version\": 1, \"downloads\": [" + good + ", {\"id\": 2}]}", ""},
        {"dates in another form",
         "{\"version\": 1, \"downloads\": [" +
             System::Json::dump(record(1).toJson(
                 {.encode = [](System::Date) { return System::Json::Value(12.5); }, .decode = nullptr})) +
             "]}",
         ""},
        {"a folder in its place", std::nullopt, "couldn't read the saved downloads: Is a directory"},
    };
    fs::create_directories(folder());
    std::vector<std::string> asides = {"downloads.json.unreadable"};
    for (std::size_t i = 1; i < cases.size(); ++i) {
        asides.push_back("downloads.json-" + std::to_string(i) + ".unreadable");
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        if (c.text) {
            TestSupport::writeText(file(), *c.text);
        } else {
            fs::create_directory(file());
        }
        TestSupport::EngineLogCapture log;
        JSONDownloadStore store(System::Url::file(file()), main_);
        EXPECT_TRUE(store.load().empty());
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].category, "files");
        EXPECT_EQ(lines[0].level, MarblethCore::LogLevel::error);
        EXPECT_TRUE(lines[0].message.starts_with("couldn't read the saved downloads: ")) << lines[0].message;
        if (!c.logged.empty()) {
            EXPECT_EQ(lines[0].message, c.logged);
        }
        EXPECT_FALSE(fs::exists(file()));
        // Every earlier aside file is still there, unchanged.
        for (std::size_t j = 0; j <= i; ++j) {
            const fs::path aside = folder() / asides[j];
            ASSERT_TRUE(fs::exists(aside)) << asides[j];
            if (cases[j].text) {
                EXPECT_EQ(TestSupport::fileText(aside), *cases[j].text);
            } else {
                EXPECT_TRUE(fs::is_directory(aside));
            }
        }
        // The next save writes a new list under the same name.
        save(store, {record(9)}, {});
        store.flush();
        ASSERT_EQ(readBack().size(), 1u);
        fs::remove(file());
    }
}

// The list is decoded a record at a time as it is parsed; what loads, and the error of a list that doesn't, is what
// reading the whole parsed tree gives: bad JSON anywhere first, then the list's kinds and version, then the first
// record that fails.
TEST_F(JSONDownloadStoreTest, ListsDecodeAsTheirWholeTreeWould) {
    const auto dates = System::Json::DateCoding::iso8601();
    const std::string one = System::Json::dump(record(1).toJson(dates));
    const std::string two = System::Json::dump(record(2).toJson(dates));
    System::Json::Value nested = record(3).toJson(dates);
    nested["downloads"] = System::Json::Value::array({5, "x"});
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"records", "{\"version\": 1, \"downloads\": [" + one + ", " + two + "]}"},
        {"a bad record, then bad JSON", "{\"version\": 1, \"downloads\": [{\"id\": 2}, " + one},
        {"a bad record, then no version", "{\"downloads\": [{\"id\": 2}]}"},
        {"a bad record, then a version as text", "{\"downloads\": [{\"id\": 2}], \"version\": \"1\"}"},
        {"two bad records", "{\"version\": 1, \"downloads\": [" + one + ", {\"id\": 2}, {\"url\": 1}]}"},
        {"a number among the records", "{\"version\": 1, \"downloads\": [" + one + ", 5]}"},
        {"null among the records", "{\"version\": 1, \"downloads\": [" + one + ", null]}"},
        {"an array among the records", "{\"version\": 1, \"downloads\": [" + one + ", [" + two + "]]}"},
        {"downloads as an object", "{\"version\": 1, \"downloads\": {\"a\": " + one + "}}"},
        {"downloads as a number", "{\"version\": 1, \"downloads\": 3}"},
        {"downloads twice, the last good",
         "{\"version\": 1, \"downloads\": [{\"id\": 2}], \"downloads\": [" + two + "]}"},
        {"downloads twice, the last bad", "{\"version\": 1, \"downloads\": [" + two + "], \"downloads\": [7]}"},
        {"downloads, then something else",
         "{\"version\": 1, \"downloads\": [" + one + "], \"downloads\": {\"b\": [" + two + "]}}"},
        {"other arrays around it",
         "{\"other\": [{\"id\": 9}], \"version\": 1, \"downloads\": [" + one + "], \"more\": [[1], {\"id\": 4}]}"},
        {"downloads inside a record", "{\"version\": 1, \"downloads\": [" + System::Json::dump(nested) + "]}"},
        {"a list of records alone", "[" + one + "]"},
        {"an empty list", "{\"version\": 1, \"downloads\": []}"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        std::vector<DownloadRecord> expected;
        std::string expectedError;
        try {
            const System::Json::Value whole = System::Json::parse(text);
            const System::Json::Value& saved = System::Json::asObject(whole, "saved downloads");
            System::Json::requireInt64(saved, "version");
            for (const auto& item : System::Json::requireArray(saved, "downloads")) {
                expected.push_back(DownloadRecord::fromJson(item, dates));
            }
        } catch (const std::exception& error) {
            expectedError = error.what();
            expected.clear();
        }
        fs::remove_all(folder());
        fs::create_directories(folder());
        TestSupport::writeText(file(), text);
        TestSupport::EngineLogCapture log;
        JSONDownloadStore store(System::Url::file(file()), main_);
        EXPECT_EQ(store.load(), expected);
        const auto lines = log.lines();
        if (expectedError.empty()) {
            EXPECT_TRUE(lines.empty());
            EXPECT_TRUE(fs::exists(file()));
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].message, "couldn't read the saved downloads: " + expectedError);
            EXPECT_TRUE(fs::exists(folder() / "downloads.json.unreadable"));
        }
        store.flush();
    }
}

// The text of a list just loaded serves as its last encoding when it is exactly that; either way, the first save
// writes what a store that never loaded it writes.
TEST_F(JSONDownloadStoreTest, TheFirstSaveAfterALoadWritesTheListAFreshStoreWrites) {
    std::vector<DownloadRecord> records;
    for (std::int64_t id = 1; id <= 6; ++id) {
        records.push_back(record(id));
    }
    std::vector<DownloadRecord> changed = records;
    changed[2].name = "a much longer name than the record had before";
    changed.erase(changed.begin() + 4);
    changed.push_back(record(7));
    const fs::path elsewhere = home_.data() / "fresh.json";
    {
        JSONDownloadStore fresh(System::Url::file(elsewhere), main_);
        save(fresh, changed);
        fresh.flush();
    }
    const std::string expected = TestSupport::fileText(elsewhere);

    JSONDownloadStore first(System::Url::file(file()), main_);
    save(first, records);
    first.flush();
    const std::string written = TestSupport::fileText(file());
    const std::string compact = System::Json::dump(System::Json::parse(written));
    for (const auto& [name, text] : std::vector<std::pair<const char*, std::string>>{
             {"as the store writes it", written}, {"written otherwise", compact}}) {
        SCOPED_TRACE(name);
        TestSupport::writeText(file(), text);
        JSONDownloadStore store(System::Url::file(file()), main_);
        const auto loaded = store.loadShared();
        ASSERT_FALSE(loaded.empty());
        save(store, changed);
        store.flush();
        EXPECT_EQ(TestSupport::fileText(file()), expected);
        // And a save of the same list again changes nothing.
        save(store, changed);
        store.flush();
        EXPECT_EQ(TestSupport::fileText(file()), expected);
    }
}

TEST_F(JSONDownloadStoreTest, SavesSyncTheFilesFirstThenReplaceTheFileAtomically) {
    JSONDownloadStore store(System::Url::file(file()), main_);
    save(store, {record(1)}, {});
    store.flush();
    const auto before = fs::status(file());
    struct stat old {};
    ASSERT_EQ(::stat(file().c_str(), &old), 0);

    std::vector<std::string> order;
    auto a = std::make_shared<ProbeFile>("a", &order);
    auto b = std::make_shared<ProbeFile>("b", &order, true);
    auto c = std::make_shared<ProbeFile>("c", &order);
    a->hold();
    save(store, {record(1), record(2)}, {a, b, c}); // returns although the first sync is held
    ASSERT_TRUE(a->waitUntilSyncing());
    EXPECT_EQ(a->thread(), "rillvane.store"); // a thread of the store's, which names its threads after its queue
    // Nothing in place before the files are synced. Read without a second store, whose loading would clear the
    // temporary of the save in progress.
    EXPECT_EQ(System::Json::parse(TestSupport::fileText(file())).at("downloads").size(), 1u);

    auto flushed = std::async(std::launch::async, [&] { store.flush(); });
    EXPECT_EQ(flushed.wait_for(100ms), std::future_status::timeout);
    a->release();
    flushed.get();
    // A failed sync does not stop the others, nor the save.
    std::ranges::sort(order);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(readBack().size(), 2u);

    struct stat now {};
    ASSERT_EQ(::stat(file().c_str(), &now), 0);
    EXPECT_NE(now.st_ino, old.st_ino); // another file put in its place, not the old one rewritten
    EXPECT_EQ(fs::status(file()).permissions(), before.permissions());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder())) {
        left.push_back(entry.path().filename().string());
    }
    std::ranges::sort(left);
    // The old list stays as the spare the next save writes into.
    EXPECT_EQ(left, (std::vector<std::string>{".downloads.json.spare", "downloads.json"}));
    EXPECT_EQ(System::Json::parse(TestSupport::fileText(folder() / ".downloads.json.spare")).at("downloads").size(),
              1u);
}

TEST_F(JSONDownloadStoreTest, SavesTakeEffectInOrder) {
    JSONDownloadStore store(System::Url::file(file()), main_);
    for (int n = 1; n <= 50; ++n) {
        std::vector<DownloadRecord> records;
        for (int id = 1; id <= n; ++id) {
            records.push_back(record(id));
        }
        save(store, std::move(records), {});
    }
    store.flush();
    EXPECT_EQ(readBack().size(), 50u);
}

TEST_F(JSONDownloadStoreTest, WhenSavedRunsOnTheMainQueueOnceTheEarlierSavesAreWritten) {
    JSONDownloadStore store(System::Url::file(file()), main_);
    auto first = std::make_shared<ProbeFile>("first");
    auto second = std::make_shared<ProbeFile>("second");
    first->hold();
    second->hold();
    std::vector<std::size_t> seen; // how many records the file held as each piece of work ran
    // Read without a second store, whose loading would clear the temporary of a save in progress.
    auto count = [&] { seen.push_back(System::Json::parse(TestSupport::fileText(file())).at("downloads").size()); };
    save(store, {record(1), record(2)}, {first});
    store.whenSaved(count);
    ASSERT_TRUE(first->waitUntilSyncing()); // begun, so the next save cannot replace it
    save(store, {record(1), record(2), record(3)}, {second});
    store.whenSaved(count);

    main_.runFor(100ms);
    EXPECT_TRUE(seen.empty()); // the first save is still syncing its file
    first->release();
    ASSERT_TRUE(main_.runUntil([&] { return seen.size() == 1; }, 10s));
    ASSERT_TRUE(second->waitUntilSyncing());
    main_.runFor(100ms);
    EXPECT_EQ(seen, std::vector<std::size_t>{2}); // the second waits for its own save
    second->release();
    ASSERT_TRUE(main_.runUntil([&] { return seen.size() == 2; }, 10s));
    EXPECT_EQ(seen, (std::vector<std::size_t>{2, 3}));
}

// However fast the lists come, the store holds one waiting besides the one being written: a newer save replaces a
// save not yet begun, which is never written, and syncs its files as well.
TEST_F(JSONDownloadStoreTest, ASaveNotYetBegunIsReplacedByTheNextWithTheFilesJoined) {
    JSONDownloadStore store(System::Url::file(file()), main_);
    std::vector<std::string> order;
    auto writing = std::make_shared<ProbeFile>("writing", &order);
    auto replaced = std::make_shared<ProbeFile>("replaced", &order);
    auto last = std::make_shared<ProbeFile>("last", &order);
    writing->hold();
    save(store, {record(1)}, {writing});
    ASSERT_TRUE(writing->waitUntilSyncing());
    std::vector<std::size_t> seen;
    auto count = [&] { seen.push_back(System::Json::parse(TestSupport::fileText(file())).at("downloads").size()); };
    std::vector<DownloadRecord> many;
    for (int id = 1; id <= 200; ++id) {
        many.push_back(record(id));
        save(store, many, {replaced}); // each replaces the one before it, none begun
        if (id == 2) {
            store.whenSaved(count);
        }
    }
    save(store, {record(1), record(2), record(3)}, {last, replaced});
    store.whenSaved(count);
    writing->release();
    store.flush();
    ASSERT_TRUE(main_.runUntil([&] { return seen.size() == 2; }, 10s));
    // A waiter is answered by the save that replaced the one holding its change, so it never sees an older list.
    EXPECT_EQ(seen, (std::vector<std::size_t>{3, 3}));
    ASSERT_EQ(order.size(), 3u) << "each file synced once";
    EXPECT_EQ(order[0], "writing");
    std::sort(order.begin() + 1, order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"writing", "last", "replaced"}));
    EXPECT_EQ(readBack().size(), 3u);
}

// Each save reuses the text of the records that did not change; the file must read byte for byte as the whole list
// encoded at once, whatever changed, moved, went or came twice.
TEST_F(JSONDownloadStoreTest, TheFileIsTheWholeListEncodedAtOnce) {
    JSONDownloadStore store(System::Url::file(file()), main_);
    auto whole = [](const std::vector<DownloadRecord>& records) {
        System::Json::Value list = System::Json::Value::array();
        for (const auto& r : records) {
            list.push_back(r.toJson(System::Json::DateCoding::iso8601()));
        }
        System::Json::Value saved = System::Json::Value::object();
        saved["downloads"] = std::move(list);
        saved["version"] = 1;
        return System::Json::dump(saved, 2);
    };
    DownloadRecord unicode = record(3);
    unicode.name = "Grüße \u2603 \"quoted\"\n.bin";
    unicode.state = DownloadState::failed("Couldn't: no.");
    std::vector<std::vector<DownloadRecord>> lists = {
        {},
        {record(1), record(2), unicode},
        {record(1), running(2, partial("two"), 10, 0), unicode},
        {unicode, record(1)},
        {record(1), record(1), record(4)},
        {record(4)},
        {},
    };
    for (std::size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE("list " + std::to_string(i));
        save(store, lists[i], {});
        store.flush();
        EXPECT_EQ(TestSupport::fileText(file()), whole(lists[i]));
    }
}

// The engine hands the same shared record while a download is unchanged: whatever stays, changes, comes or goes
// between saves, at the start, in the middle or at the end, the file is the whole list encoded at once.
TEST_F(JSONDownloadStoreTest, ListsThatShareRecordsWithTheLastSaveAreStillWholeListsEncodedAtOnce) {
    JSONDownloadStore store(System::Url::file(file()), main_);
    using Shared = RillvaneEngine::SavedRecord;
    auto whole = [](const std::vector<Shared>& records) {
        System::Json::Value list = System::Json::Value::array();
        for (const auto& r : records) {
            list.push_back(r->toJson(System::Json::DateCoding::iso8601()));
        }
        System::Json::Value saved = System::Json::Value::object();
        saved["downloads"] = std::move(list);
        saved["version"] = 1;
        return System::Json::dump(saved, 2);
    };
    // Short records, and records of a few pages each, so that the part of the list kept from save to save spans pages.
    for (const std::size_t padding : {std::size_t{0}, std::size_t{9000}}) {
        SCOPED_TRACE("links padded by " + std::to_string(padding));
        auto made = [&](DownloadRecord record) -> Shared {
            record.url = url(record.url.absoluteString() + "?" + std::string(padding, 'p'));
            return std::make_shared<const DownloadRecord>(std::move(record));
        };
        const Shared one = made(record(1)), two = made(record(2)), three = made(record(3)), four = made(record(4));
        const Shared twoRunning = made(running(2, partial("two"), 10, 0));
        const Shared twoAgain = made(record(2)); // equal to `two`, another object
        const Shared threeRunning = made(running(3, partial("three"), 10, 0));
        const Shared oneRunning = made(running(1, partial("one"), 10, 0));
        const std::vector<std::pair<std::string, std::vector<Shared>>> lists = {
            {"first", {one, two, three}},
            {"the same objects", {one, two, three}},
            {"the middle one changed", {one, twoRunning, three}},
            {"one more at the end", {one, twoRunning, three, four}},
            // Kept texts move forward and back in the text, in runs and alone, and out of their old order.
            {"the second shorter", {one, two, three, four}},
            {"the second longer", {one, twoRunning, three, four}},
            {"the first gone, the third longer", {twoRunning, threeRunning, four}},
            {"one back in front, the third shorter", {one, twoRunning, three, four}},
            {"reordered", {four, one, three, twoRunning}},
            {"in order again", {one, twoRunning, three, four}},
            {"the last one gone", {one, twoRunning, three}},
            {"the middle one gone", {one, three}},
            {"one put back in the middle, equal but not the same", {one, twoAgain, three}},
            {"the first one gone", {twoAgain, three}},
            {"two with the same id", {twoAgain, three, three}},
            {"all gone", {}},
            {"back", {one, two}},
            {"only the first one stays", {one}},
            {"the first two again", {one, two}},
            {"the second changed", {one, twoRunning}},
            // Records changed where they stand, the others kept in their places, then moved after such a change.
            {"the first changed in place", {oneRunning, twoRunning}},
            {"two more, then the third changed in place", {oneRunning, twoRunning, three, four}},
            {"the first and third changed in place", {one, twoRunning, threeRunning, four}},
            {"the second changed, the last two swapped after it", {one, two, four, threeRunning}},
            {"one id twice in a row", {one, two, two, four}},
            {"the first changed, one put in front of the last", {oneRunning, two, three, two, four}},
        };
        for (const auto& [name, list] : lists) {
            SCOPED_TRACE(name);
            store.save(list, {});
            store.flush();
            EXPECT_EQ(TestSupport::fileText(file()), whole(list));
        }
    }
}

TEST_F(JSONDownloadStoreTest, AFailedWriteIsLoggedAndKeepsTheEarlierFile) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        std::string message;
    };
    const fs::path base = home_.root() / "lists";
    fs::create_directories(base);
    const std::vector<Case> cases = {
        {"folder path is a file", [](const fs::path& target) { TestSupport::writeText(target.parent_path(), "x"); },
         "couldn't save the downloads: Not a directory"},
        {"a folder in the file's place", [](const fs::path& target) { fs::create_directories(target / "kept"); },
         "couldn't save the downloads: Is a directory"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const fs::path target = base / std::to_string(i) / "downloads.json";
        cases[i].prepare(target);
        TestSupport::EngineLogCapture log;
        JSONDownloadStore store(System::Url::file(target), main_);
        save(store, {record(1)}, {});
        store.flush();
        EXPECT_EQ(log.messages("files"), std::vector<std::string>{cases[i].message});
        if (fs::is_directory(target.parent_path())) {
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(target.parent_path())) {
                left.push_back(entry.path().filename().string());
            }
            EXPECT_EQ(left, std::vector<std::string>{"downloads.json"}); // no temporary file left behind
        }
    }
}

// Progress that counts bytes the disk may not have is never saved.
TEST_F(JSONDownloadStoreTest, AFailedPieceFileSyncKeepsTheLastSavedProgress) {
    JSONDownloadStore store(System::Url::file(file()), main_);
    const fs::path broken = partial("broken.rillvane");
    const fs::path healthy = partial("healthy.rillvane");
    auto good = std::make_shared<DiskFile>(System::Url::file(healthy), true);

    save(store, {running(1, broken, 100, 0), running(2, healthy, 10, 0)}, {good});
    store.flush();
    const PieceList saved = savedPieces(1);
    ASSERT_EQ(saved.doneBytes(), 100);

    auto bad = failingFile("broken.rillvane");
    save(store, {running(1, broken, 400, 300), running(2, healthy, 20, 5)}, {bad, good});
    store.flush();
    EXPECT_EQ(savedPieces(1), saved);
    EXPECT_EQ(savedPieces(2).doneBytes(), 25); // the other download's file synced

    // Its later syncs report nothing new, yet the lost bytes stay lost.
    save(store, {running(1, broken, 900, 900), running(2, healthy, 30, 5)}, {bad, good});
    store.flush();
    EXPECT_EQ(savedPieces(1), saved);

    // Paused: the engine synced and closed the file itself, and no longer hands it over.
    try {
        bad->sync();
    } catch (const DiskFile::Failure&) {
    }
    bad->close();
    DownloadRecord paused = running(1, broken, 900, 900);
    paused.state = DownloadState::paused();
    save(store, {paused, running(2, healthy, 30, 5)}, {good});
    store.flush();
    EXPECT_EQ(savedPieces(1), saved);

    // Resumed into the same file: still the bytes of the last good save.
    auto reopened = std::make_shared<DiskFile>(System::Url::file(broken), false);
    save(store, {running(1, broken, 950, 950), running(2, healthy, 30, 5)}, {reopened, good});
    store.flush();
    EXPECT_EQ(savedPieces(1), saved);

    // Started over on a fresh file: its progress counts again.
    reopened->close();
    fs::remove(broken);
    auto fresh = std::make_shared<DiskFile>(System::Url::file(broken), true);
    save(store, {running(1, broken, 7, 0), running(2, healthy, 30, 5)}, {fresh, good});
    store.flush();
    EXPECT_EQ(savedPieces(1).doneBytes(), 7);
}

#if defined(__x86_64__)
// The engine pauses a download by syncing and closing its file itself; the save after that no longer hands the file
// over, yet must not count the bytes whose write-back was lost.
TEST_F(JSONDownloadStoreTest, ASyncFailingAtAPauseKeepsTheLastSavedProgress) {
    if (!filtersWork()) {
        GTEST_SKIP() << "system call filters are not available here";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path list = file();
    const fs::path partialFile = partial("paused.rillvane");
    // `resumedAtOnce`: the download was resumed into a newly opened file before any save saw it paused.
    auto run = [&](bool resumedAtOnce) -> int {
        JSONDownloadStore store(System::Url::file(list), main_);
        auto piece = std::make_shared<DiskFile>(System::Url::file(partialFile), true);
        save(store, {running(1, partialFile, 100, 0)}, {piece});
        store.flush();
        const int fd = descriptorOn(partialFile);
        if (fd < 0 || !failFsyncOn(fd)) {
            return 2;
        }
        // Bytes that arrived since the last save: a file with nothing new written is not synced again.
        const std::string more = "x";
        piece->write(std::as_bytes(std::span(more)), 100);
        try {
            piece->sync();
            return 3;
        } catch (const DiskFile::Failure&) {
        }
        piece->close();
        // Keeps the number from going to the store's own files, whose syncs must work.
        System::Descriptor hold(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (hold.get() != fd) {
            return 4;
        }
        if (resumedAtOnce) {
            auto reopened = std::make_shared<DiskFile>(System::Url::file(partialFile), false);
            save(store, {running(1, partialFile, 600, 0)}, {reopened});
        } else {
            DownloadRecord paused = running(1, partialFile, 600, 0);
            paused.state = DownloadState::paused();
            save(store, {paused}, {});
        }
        store.flush();
        const auto loaded = JSONDownloadStore(System::Url::file(list), main_).load();
        return loaded.size() == 1 && loaded[0].pieces.doneBytes() == 100 ? 0 : 5;
    };
    EXPECT_EXIT(std::exit(run(false)), ::testing::ExitedWithCode(0), "") << "saved while paused";
    EXPECT_EXIT(std::exit(run(true)), ::testing::ExitedWithCode(0), "") << "resumed before a save";
}
#endif

TEST_F(JSONDownloadStoreTest, AFailedSyncBeforeAnyGoodSaveSavesNoProgress) {
    JSONDownloadStore store(System::Url::file(file()), main_);
    auto bad = failingFile("new.rillvane");
    save(store, {running(4, partial("new.rillvane"), 500, 0)}, {bad});
    store.flush();
    const auto loaded = readBack();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(loaded[0].pieces.empty());
    EXPECT_EQ(loaded[0].partial, System::Url::file(partial("new.rillvane")));
}

TEST_F(JSONDownloadStoreTest, TheProgressLoadedCountsAsSaved) {
    const fs::path broken = partial("broken.rillvane");
    {
        JSONDownloadStore store(System::Url::file(file()), main_);
        save(store, {running(1, broken, 250, 0)}, {});
        store.flush();
    }
    const PieceList saved = savedPieces(1);
    JSONDownloadStore store(System::Url::file(file()), main_);
    ASSERT_EQ(store.load().size(), 1u);
    auto bad = failingFile("broken.rillvane");
    save(store, {running(1, broken, 800, 0)}, {bad});
    store.flush();
    EXPECT_EQ(savedPieces(1), saved);
}

TEST_F(JSONDownloadStoreTest, AFailedSyncOfAFileOfUnknownOriginKeepsEveryDownloadsProgress) {
    JSONDownloadStore store(System::Url::file(file()), main_);
    save(store, {running(1, partial("a"), 1, 0), running(2, partial("b"), 2, 0)}, {});
    store.flush();
    auto unknown = std::make_shared<ProbeFile>("unknown", nullptr, true);
    save(store, {running(1, partial("a"), 10, 0), running(2, partial("b"), 20, 0)}, {unknown});
    store.flush();
    EXPECT_EQ(savedPieces(1).doneBytes(), 1);
    EXPECT_EQ(savedPieces(2).doneBytes(), 2);
    // The failure was of that save alone.
    save(store, {running(1, partial("a"), 10, 0), running(2, partial("b"), 20, 0)}, {});
    store.flush();
    EXPECT_EQ(savedPieces(1).doneBytes(), 10);
}

// A hand-edited list must not lead the disk work out of a download's folder: such records are set aside, logged and
// kept in a copy under the unreadable name, while the others load and nothing on disk is touched.
TEST_F(JSONDownloadStoreTest, RecordsNamingFilesOutsideTheirFolderAreSetAside) {
    const fs::path downloads = home_.root() / "Downloads";
    const fs::path outside = home_.root() / "outside";
    fs::create_directories(downloads);
    fs::create_directories(outside);
    TestSupport::writeText(outside / "secret", "outside bytes");
    const System::Url folderLink = System::Url::file(downloads, true);
    struct Case {
        const char* name;
        std::function<void(DownloadRecord&)> edit;
        std::optional<std::string> logged; // absent: the record loads
    };
    const std::vector<Case> cases = {
        {"running in its folder", [&](DownloadRecord& r) { r.partial = System::Url::file(downloads / "a.rillvane"); },
         std::nullopt},
        {"finished in its folder", [&](DownloadRecord& r) { r.file = System::Url::file(downloads / "a"); },
         std::nullopt},
        {"a name that climbs out", [&](DownloadRecord& r) { r.name = "../../outside/secret"; }, "'s name is a path"},
        {"a name with a folder", [&](DownloadRecord& r) { r.name = "sub/a"; }, "'s name is a path"},
        {"a name that is the folder's parent", [&](DownloadRecord& r) { r.name = ".."; }, "'s name is a path"},
        {"a partial file elsewhere", [&](DownloadRecord& r) { r.partial = System::Url::file(outside / "secret"); },
         "'s unfinished file isn't in its folder"},
        {"a partial file that climbs out",
         [&](DownloadRecord& r) { r.partial = System::Url::file(downloads / ".." / "outside" / "secret"); },
         "'s unfinished file isn't in its folder"},
        {"a partial file in a folder inside",
         [&](DownloadRecord& r) { r.partial = System::Url::file(downloads / "sub" / "a.rillvane"); },
         "'s unfinished file isn't in its folder"},
        {"a finished file elsewhere", [&](DownloadRecord& r) { r.file = System::Url::file(outside / "secret"); },
         "'s file isn't in its folder"},
        {"a finished file under the folder's own name",
         [&](DownloadRecord& r) { r.file = System::Url::file(downloads.string() + "-other/a"); },
         "'s file isn't in its folder"},
    };
    std::vector<DownloadRecord> records;
    std::vector<std::string> expectedLines;
    std::vector<std::int64_t> expectedIds;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        DownloadRecord r = record(static_cast<std::int64_t>(i + 1));
        r.folder = folderLink;
        r.name = "a";
        cases[i].edit(r);
        if (cases[i].logged) {
            expectedLines.push_back("couldn't read the saved downloads: download " + std::to_string(r.id) +
                                    *cases[i].logged);
        } else {
            expectedIds.push_back(r.id);
        }
        records.push_back(std::move(r));
    }
    fs::create_directories(folder());
    std::string text = "{\"downloads\": [";
    for (std::size_t i = 0; i < records.size(); ++i) {
        text += (i ? "," : "") + System::Json::dump(records[i].toJson(System::Json::DateCoding::iso8601()));
    }
    text += "], \"version\": 1}";
    TestSupport::writeText(file(), text);
    TestSupport::writeText(folder() / "downloads.json.unreadable", "an earlier one");

    TestSupport::EngineLogCapture log;
    JSONDownloadStore store(System::Url::file(file()), main_);
    std::vector<std::int64_t> ids;
    for (const auto& loaded : store.load()) {
        ids.push_back(loaded.id);
    }
    EXPECT_EQ(ids, expectedIds);
    EXPECT_EQ(log.messages("files"), expectedLines);
    // The whole list is kept beside it, never over an earlier copy; the list itself stays until the next save.
    EXPECT_EQ(TestSupport::fileText(folder() / "downloads.json-1.unreadable"), text);
    EXPECT_EQ(TestSupport::fileText(folder() / "downloads.json.unreadable"), "an earlier one");
    EXPECT_EQ(TestSupport::fileText(file()), text);
    EXPECT_EQ(TestSupport::fileText(outside / "secret"), "outside bytes");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

} // namespace
} // namespace Rillvane
