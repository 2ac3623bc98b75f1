#include "RillvaneLinux/SQLiteDownloadList.h"

#include "RillvaneEngine/DurableProgress.h"
#include "RillvaneEngine/RecordCheck.h"
#include "RillvaneLinux/DiskFile.h"
#include "RillvaneLinux/Posix.h"
#include "RillvaneLinux/WalCheck.h"
#include "System/Descriptor.h"
#include "System/Json.h"
#include "support/Engine/EngineLogCapture.h"
#include "support/Engine/ManualScheduler.h"
#include "support/FileText.h"
#include "support/ManualMainQueue.h"
#include "support/SavedList.h"
#include "support/TempHome.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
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
#include <map>
#include <mutex>
#include <pthread.h>
#include <random>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace RillvaneLinux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using RillvaneCore::Piece;
using RillvaneCore::PieceList;
using RillvaneEngine::PieceFile;
using RillvaneEngine::RecordCheck;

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

// Hands the records to the store as written (new or changed), one shared record each, settled by the engine's rule
// (`progress`: the one a list saver keeps across its saves; a fresh one when absent).
void save(SQLiteDownloadList& store, const std::vector<DownloadRecord>& records,
          std::vector<std::shared_ptr<PieceFile>> syncing = {},
          std::shared_ptr<RillvaneEngine::DurableProgress> progress = nullptr) {
    RillvaneEngine::ListChanges changes;
    for (const auto& record : records) {
        changes.written.push_back(std::make_shared<const DownloadRecord>(record));
    }
    if (!progress) {
        progress = std::make_shared<RillvaneEngine::DurableProgress>();
    }
    store.save(std::move(changes), std::move(syncing), std::move(progress));
}

std::string listText(const std::vector<DownloadRecord>& records) {
    System::Json::Value list = System::Json::Value::object();
    list["downloads"] = System::Json::Value::array();
    for (const auto& record : records) {
        list["downloads"].push_back(record.toJson(System::Json::DateCoding::iso8601()));
    }
    list["version"] = 1;
    return System::Json::dump(list, 2);
}

// A connection of the test's own to a database, for what a hand or another version did to it.
class Connection {
public:
    explicit Connection(const fs::path& file) {
        EXPECT_EQ(sqlite3_open_v2(file.c_str(), &database_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { sqlite3_close_v2(database_); }

    void run(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(database_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << sql << ": " << (error ? error : "");
        sqlite3_free(error);
    }
    // The first column of each row.
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> values;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(database_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            values.emplace_back(text ? text : "");
        }
        sqlite3_finalize(statement);
        return values;
    }

private:
    sqlite3* database_ = nullptr;
};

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
            threadId_ = std::this_thread::get_id();
            if (log_) {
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
    std::thread::id threadId() {
        std::lock_guard lock(mutex_);
        return threadId_;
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
    std::thread::id threadId_;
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

class SQLiteDownloadListTest : public ::testing::Test {
protected:
    fs::path folder() const { return home_.data() / "Rillvane"; }
    fs::path file() const { return folder() / "downloads.sqlite"; }
    fs::path earlier() const { return folder() / "downloads.json"; }
    System::Url link() const { return System::Url::file(file()); }

    // What a fresh store reads from the database.
    std::vector<DownloadRecord> readBack() const { return SQLiteDownloadList(link(), main_).load(); }
    PieceList savedPieces(std::int64_t id) const {
        for (const auto& r : readBack()) {
            if (r.id == id) {
                return r.pieces;
            }
        }
        return {};
    }
    // The ids the database holds in order, read by another connection (as a reader beside the running store).
    std::vector<std::int64_t> savedIds() const {
        std::vector<std::int64_t> ids;
        const System::Json::Value list = TestSupport::readSavedList(file());
        for (const auto& record : list.at("downloads")) {
            ids.push_back(record.at("id").get<std::int64_t>());
        }
        return ids;
    }
    std::vector<std::string> filesInFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder())) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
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

TEST_F(SQLiteDownloadListTest, StandardLocationIsInTheDataFolder) {
    EXPECT_EQ(SQLiteDownloadList::standardLocation(), System::Url::file(file()));
    EXPECT_EQ(SQLiteDownloadList::earlierList(file()), earlier());
}

TEST_F(SQLiteDownloadListTest, NoListLoadsEmptyIntoAPrivateDatabase) {
    TestSupport::EngineLogCapture log;
    SQLiteDownloadList store(SQLiteDownloadList::standardLocation(), main_);
    EXPECT_TRUE(store.load().empty());
    EXPECT_TRUE(log.lines().empty());
    save(store, {record(1)}, {});
    store.flush();
    EXPECT_EQ(savedIds(), std::vector<std::int64_t>{1});
    EXPECT_EQ(fs::status(folder()).permissions(), fs::perms(0700));
    // SQLite's log and index beside it take the database's mode.
    for (const char* name : {"downloads.sqlite", "downloads.sqlite-wal", "downloads.sqlite-shm"}) {
        ASSERT_TRUE(fs::exists(folder() / name)) << name;
        EXPECT_EQ(fs::status(folder() / name).permissions(), fs::perms(0600)) << name;
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SQLiteDownloadListTest, RecordsRoundTripInOrderWithWholeSecondDates) {
    DownloadRecord first = running(3, partial("a.rillvane"), 10, 20);
    first.referrer = url("https://example.com/page");
    first.checksum = RillvaneCore::Checksum(RillvaneCore::Checksum::Algorithm::sha1, std::string(40, 'c'));
    first.completed = added + 1500ms;
    DownloadRecord second = record(1);
    second.state = DownloadState::failed("The server stopped answering.");
    {
        SQLiteDownloadList store(link(), main_);
        store.load();
        save(store, {first, second}, {});
        store.flush();
    }
    // Each row holds the record's JSON form: sorted keys, whole-second dates.
    const auto rows = Connection(file()).column("SELECT record FROM downloads ORDER BY position");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].find("\"added\":\"2025-12-19T02:54:44Z\""), std::string::npos) << rows[0];
    EXPECT_EQ(rows[0], System::Json::dump(System::Json::parse(rows[0])));

    const auto loaded = readBack();
    ASSERT_EQ(loaded.size(), 2u);
    first.added = System::Date(std::chrono::milliseconds(1'766'112'884'000));
    first.completed = System::Date(std::chrono::milliseconds(1'766'112'885'000));
    second.added = first.added;
    EXPECT_EQ(loaded[0], first);
    EXPECT_EQ(loaded[1], second);
}

// A record already there keeps its place when written again, a new one goes last, a removal takes its row, and an
// order puts every record where it says.
TEST_F(SQLiteDownloadListTest, ChangesTakeEffectAsTheySay) {
    SQLiteDownloadList store(link(), main_);
    store.load();
    save(store, {record(1), record(2), record(3)});
    DownloadRecord paused = record(1);
    paused.state = DownloadState::paused();
    save(store, {record(4), paused});
    store.flush();
    EXPECT_EQ(savedIds(), (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(readBack()[0].state, DownloadState::paused());

    RillvaneEngine::ListChanges removal;
    removal.removed = {2, 99};
    store.save(std::move(removal), {}, nullptr);
    store.flush();
    EXPECT_EQ(savedIds(), (std::vector<std::int64_t>{1, 3, 4}));

    RillvaneEngine::ListChanges reorder;
    reorder.order = std::vector<std::int64_t>{4, 1, 3};
    store.save(std::move(reorder), {}, nullptr);
    save(store, {record(5)});
    store.flush();
    EXPECT_EQ(savedIds(), (std::vector<std::int64_t>{4, 1, 3, 5}));
    // A new store goes on from there.
    SQLiteDownloadList again(link(), main_);
    EXPECT_EQ(again.load().size(), 4u);
    save(again, {record(6)});
    again.flush();
    EXPECT_EQ(savedIds(), (std::vector<std::int64_t>{4, 1, 3, 5, 6}));
}

TEST_F(SQLiteDownloadListTest, SavesSyncTheFilesFirstThenCommit) {
    SQLiteDownloadList store(link(), main_);
    store.load();
    save(store, {record(1)}, {});
    store.flush();

    std::vector<std::string> order;
    auto a = std::make_shared<ProbeFile>("a", &order);
    auto b = std::make_shared<ProbeFile>("b", &order, true);
    auto c = std::make_shared<ProbeFile>("c", &order);
    a->hold();
    save(store, {record(2)}, {a, b, c}); // returns although the first sync is held
    ASSERT_TRUE(a->waitUntilSyncing());
    EXPECT_EQ(a->thread(), "rillvane.store"); // a thread of the store's, which names its threads after its queue
    // Nothing committed before the files are synced.
    EXPECT_EQ(savedIds(), std::vector<std::int64_t>{1});

    auto flushed = std::async(std::launch::async, [&] { store.flush(); });
    EXPECT_EQ(flushed.wait_for(100ms), std::future_status::timeout);
    a->release();
    flushed.get();
    // A failed sync does not stop the others, nor the save.
    std::ranges::sort(order);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(savedIds(), (std::vector<std::int64_t>{1, 2}));
    // All on the store's one thread: a save of many files adds no thread.
    EXPECT_EQ(b->threadId(), a->threadId());
    EXPECT_EQ(c->threadId(), a->threadId());
}

TEST_F(SQLiteDownloadListTest, SavesTakeEffectInOrder) {
    SQLiteDownloadList store(link(), main_);
    store.load();
    std::map<std::int64_t, std::string> last;
    for (int n = 1; n <= 50; ++n) {
        DownloadRecord changed = record(n % 5 + 1);
        changed.name = "save " + std::to_string(n);
        last[changed.id] = *changed.name;
        save(store, {changed}, {});
    }
    store.flush();
    const auto loaded = readBack();
    ASSERT_EQ(loaded.size(), 5u);
    for (const auto& r : loaded) {
        EXPECT_EQ(r.name, last[r.id]) << r.id;
    }
}

TEST_F(SQLiteDownloadListTest, WhenSavedRunsOnTheMainQueueOnceTheEarlierSavesAreWritten) {
    SQLiteDownloadList store(link(), main_);
    store.load();
    auto first = std::make_shared<ProbeFile>("first");
    auto second = std::make_shared<ProbeFile>("second");
    first->hold();
    second->hold();
    std::vector<std::size_t> seen; // how many records the database held as each piece of work ran
    auto count = [&] { seen.push_back(savedIds().size()); };
    save(store, {record(1), record(2)}, {first});
    store.whenSaved(count);
    ASSERT_TRUE(first->waitUntilSyncing()); // begun, so the next save cannot fold into it
    save(store, {record(3)}, {second});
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

// However fast the saves come, the store holds one waiting besides the one being written: a newer save folds into a
// save not yet begun, and its files are synced as well, each once.
TEST_F(SQLiteDownloadListTest, ASaveNotYetBegunTakesTheNextInWithTheFilesJoined) {
    SQLiteDownloadList store(link(), main_);
    store.load();
    std::vector<std::string> order;
    auto writing = std::make_shared<ProbeFile>("writing", &order);
    auto folded = std::make_shared<ProbeFile>("folded", &order);
    auto last = std::make_shared<ProbeFile>("last", &order);
    writing->hold();
    save(store, {record(1)}, {writing});
    ASSERT_TRUE(writing->waitUntilSyncing());
    std::vector<std::size_t> seen;
    auto count = [&] { seen.push_back(savedIds().size()); };
    for (int id = 2; id <= 200; ++id) {
        save(store, {record(id)}, {folded}); // each folds into the one before it, none begun
        if (id == 2) {
            store.whenSaved(count);
        }
    }
    RillvaneEngine::ListChanges removal;
    removal.removed = {150, 1};
    store.save(std::move(removal), {last, folded}, std::make_shared<RillvaneEngine::DurableProgress>());
    store.whenSaved(count);
    writing->release();
    store.flush();
    ASSERT_TRUE(main_.runUntil([&] { return seen.size() == 2; }, 10s));
    // A waiter is answered by the save its change was folded into, so it never sees an older list.
    EXPECT_EQ(seen, (std::vector<std::size_t>{198, 198}));
    ASSERT_EQ(order.size(), 3u) << "each file synced once";
    EXPECT_EQ(order[0], "writing");
    std::sort(order.begin() + 1, order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"writing", "folded", "last"}));
    const auto ids = savedIds();
    EXPECT_EQ(ids.front(), 2);
    EXPECT_EQ(ids.back(), 200);
    EXPECT_EQ(std::ranges::count(ids, 150), 0);
}

// A save that fails leaves the database as it was, whole: nothing of it is written, and its changes go in with the
// next save.
TEST_F(SQLiteDownloadListTest, AFailedSaveIsLoggedAndWrittenWithTheNext) {
    SQLiteDownloadList store(link(), main_);
    store.load();
    save(store, {record(1), record(2)});
    store.flush();
    Connection other(file());
    other.run("CREATE TRIGGER refuse BEFORE INSERT ON downloads WHEN NEW.id = 13 BEGIN SELECT RAISE(ABORT, 'refused'); "
              "END");
    TestSupport::EngineLogCapture log;
    DownloadRecord paused = record(1);
    paused.state = DownloadState::paused();
    RillvaneEngine::ListChanges changes;
    changes.written = {std::make_shared<const DownloadRecord>(paused),
                       std::make_shared<const DownloadRecord>(record(13))};
    changes.removed = {2};
    store.save(std::move(changes), {}, nullptr);
    store.flush();
    EXPECT_EQ(log.messages("files"), std::vector<std::string>{"couldn't save the downloads: refused"});
    EXPECT_EQ(savedIds(), (std::vector<std::int64_t>{1, 2})) << "none of the failed save's changes";
    EXPECT_EQ(readBack()[0].state, DownloadState::queued());

    other.run("DROP TRIGGER refuse");
    save(store, {record(14)});
    store.flush();
    EXPECT_EQ(savedIds(), (std::vector<std::int64_t>{1, 13, 14}));
    EXPECT_EQ(readBack()[0].state, DownloadState::paused());
    EXPECT_EQ(log.messages("files").size(), 1u);
}

// A save writes the pages of the rows it changes: one record changed, added or removed among 100,000 costs the log a
// few pages, not the list.
TEST_F(SQLiteDownloadListTest, ASaveAmongAHundredThousandWritesAFewPages) {
    constexpr int count = 100'000;
    const fs::path downloads = home_.root() / "Downloads";
    SQLiteDownloadList store(link(), main_);
    store.load();
    DownloadRecord finished = record(1);
    finished.folder = System::Url::file(downloads, true);
    finished.name = "file.iso";
    finished.file = System::Url::file(downloads / "file.iso");
    finished.state = DownloadState::finished();
    save(store, {finished});
    store.flush();
    // 100,000 finished downloads before it, made by SQL, since making and encoding them here would take minutes
    // in a sanitised build.
    Connection other(file());
    other.run("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i <= " + std::to_string(count) +
              ") INSERT INTO downloads (id, position, record) SELECT i, i - 1000000, "
              "json_set(record, '$.id', i, '$.name', 'file ' || i || '.iso') FROM n, downloads WHERE downloads.id = 1");
    ASSERT_EQ(other.column("SELECT count(*) FROM downloads"), std::vector<std::string>{std::to_string(count + 1)});
    const fs::path log = file().string() + "-wal";
    constexpr std::uintmax_t page = 4096 + 24; // a page and its frame header
    const auto written = [&](const std::function<void()>& change) {
        // Emptied first, so that its length afterwards is what the save appended.
        other.run("PRAGMA wal_checkpoint(TRUNCATE)");
        EXPECT_EQ(fs::file_size(log), 0u);
        change();
        store.flush();
        return fs::file_size(log);
    };
    DownloadRecord changed = record(50'000);
    changed.folder = finished.folder;
    changed.state = DownloadState::paused();
    EXPECT_LE(written([&] { save(store, {changed}); }), 32 + 4 * page) << "one record changed";
    EXPECT_LE(written([&] { save(store, {record(count + 5)}); }), 32 + 6 * page) << "one record added";
    EXPECT_LE(written([&] {
                  RillvaneEngine::ListChanges removal;
                  removal.removed = {20'000};
                  store.save(std::move(removal), {}, nullptr);
              }),
              32 + 6 * page)
        << "one record removed";
    EXPECT_GT(fs::file_size(file()), 1000 * page) << "the list itself is far larger";
    EXPECT_EQ(other.column("SELECT count(*) FROM downloads"), std::vector<std::string>{std::to_string(count + 1)});
    EXPECT_EQ(other.column("SELECT json_extract(record, '$.state') FROM downloads WHERE id = 50000"),
              std::vector<std::string>{"{\"paused\":{}}"});
}

// A process killed at any moment, in the middle of a save too, leaves a database that reads whole and holds every
// save that had taken effect: a child saves as fast as it can, telling after each flush which save it was, and is
// killed at random.
TEST_F(SQLiteDownloadListTest, AKillAtAnyMomentKeepsEverySaveThatTookEffect) {
    constexpr int records = 40;
    std::mt19937 random(std::random_device{}());
    for (int kill = 0; kill < 12; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe[0]);
            SQLiteDownloadList store(link(), main_);
            store.load();
            for (std::int64_t n = 1;; ++n) {
                std::vector<DownloadRecord> changed;
                for (std::int64_t step = 0; step < 3; ++step) {
                    DownloadRecord r = running((n * 3 + step) % records + 1, partial("k"), n % 1000, 0);
                    r.name = std::to_string(n);
                    changed.push_back(std::move(r));
                }
                save(store, changed);
                store.flush();
                if (::write(pipe[1], &n, sizeof n) != sizeof n) {
                    ::_exit(1);
                }
            }
        }
        ::close(pipe[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 300)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::int64_t last = 0;
        for (std::int64_t n = 0; ::read(pipe[0], &n, sizeof n) == sizeof n;) {
            last = n;
        }
        ::close(pipe[0]);
        TestSupport::EngineLogCapture log;
        const auto loaded = readBack();
        EXPECT_TRUE(log.lines().empty()) << "the database reads whole";
        std::map<std::int64_t, std::int64_t> written; // each record's save, as the database holds it
        for (const auto& r : loaded) {
            written[r.id] = std::stoll(r.name.value_or("0"));
            EXPECT_EQ(r.pieces.doneBytes(), written[r.id] % 1000) << "a record is one save's, whole";
        }
        if (last > 0) {
            for (std::int64_t step = 0; step < 3; ++step) {
                EXPECT_GE(written[(last * 3 + step) % records + 1], last) << "the last save that took effect";
            }
        }
    }
}

// The list of an earlier version is read once, put into the database whole and kept beside it under another name;
// found again after that (a kill came between), it is only moved aside.
TEST_F(SQLiteDownloadListTest, AnEarlierListIsMovedInOnceAndKept) {
    fs::create_directories(folder());
    const std::string text = listText({running(5, partial("p"), 1, 2), record(2)});
    TestSupport::writeText(earlier(), text);
    // Left by that version's saves: temporaries of saves a kill cut short, and the spare copy of its list.
    TestSupport::writeText(folder() / ".downloads.json.a1B2c3", "{\"version\": 1, \"downloads\": [");
    TestSupport::writeText(folder() / ".downloads.json.spare", "{\"version\": 1, \"downloads\": []}");
    TestSupport::EngineLogCapture log;
    {
        SQLiteDownloadList store(link(), main_);
        const auto loaded = store.load();
        ASSERT_EQ(loaded.size(), 2u);
        EXPECT_EQ(loaded[0].id, 5);
        EXPECT_EQ(loaded[0].pieces, running(5, partial("p"), 1, 2).pieces);
        EXPECT_EQ(loaded[0].partial, System::Url::file(partial("p")));
        EXPECT_EQ(loaded[1].id, 2);
    }
    EXPECT_EQ(log.messages("files"),
              std::vector<std::string>{"the saved downloads moved from downloads.json into downloads.sqlite: 2"});
    EXPECT_EQ(TestSupport::fileText(folder() / "downloads.json.moved"), text);
    EXPECT_EQ(fs::status(folder() / "downloads.json.moved").permissions(), fs::perms(0600));
    EXPECT_EQ(savedIds(), (std::vector<std::int64_t>{5, 2}));
    const auto names = filesInFolder();
    EXPECT_EQ(std::ranges::count_if(names, [](const std::string& name) { return name.starts_with("."); }), 0)
        << "what the earlier version left is gone";

    // The same list again beside the database: the database holds the list, the file only goes aside.
    TestSupport::writeText(earlier(), listText({record(7)}));
    SQLiteDownloadList store(link(), main_);
    EXPECT_EQ(store.load().size(), 2u);
    EXPECT_FALSE(fs::exists(earlier()));
    EXPECT_EQ(TestSupport::fileText(folder() / "downloads.json-1.moved"), listText({record(7)}));
}

TEST_F(SQLiteDownloadListTest, AnyVersionNumberReads) {
    fs::create_directories(folder());
    const std::string one =
        System::Json::dump(running(5, partial("p"), 1, 2).toJson(System::Json::DateCoding::iso8601()));
    TestSupport::writeText(earlier(), "{\"version\": 7, \"downloads\": [" + one + "]}");
    TestSupport::EngineLogCapture log;
    const auto loaded = readBack();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].id, 5);
    EXPECT_EQ(log.lines().size(), 1u) << "only the move";
}

TEST_F(SQLiteDownloadListTest, AnUnreadableEarlierListIsSetAsideNeverOverAnEarlierOne) {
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
        TestSupport::removeSavedList(file());
        if (c.text) {
            TestSupport::writeText(earlier(), *c.text);
        } else {
            fs::create_directory(earlier());
        }
        TestSupport::EngineLogCapture log;
        SQLiteDownloadList store(link(), main_);
        EXPECT_TRUE(store.load().empty());
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].category, "files");
        EXPECT_EQ(lines[0].level, MarblethCore::LogLevel::error);
        EXPECT_TRUE(lines[0].message.starts_with("couldn't read the saved downloads: ")) << lines[0].message;
        if (!c.logged.empty()) {
            EXPECT_EQ(lines[0].message, c.logged);
        }
        EXPECT_FALSE(fs::exists(earlier()));
        // Every earlier aside file is still there, unchanged, and private.
        for (std::size_t j = 0; j <= i; ++j) {
            const fs::path aside = folder() / asides[j];
            ASSERT_TRUE(fs::exists(aside)) << asides[j];
            if (cases[j].text) {
                EXPECT_EQ(TestSupport::fileText(aside), *cases[j].text);
                EXPECT_EQ(fs::status(aside).permissions(), fs::perms(0600)) << asides[j];
            } else {
                EXPECT_TRUE(fs::is_directory(aside));
            }
        }
        // The saves go into the database.
        save(store, {record(9)}, {});
        store.flush();
        EXPECT_EQ(savedIds(), std::vector<std::int64_t>{9});
    }
}

// The list is decoded a record at a time as it is parsed; what loads, and the error of a list that doesn't, is what
// reading the whole parsed tree gives: bad JSON anywhere first, then the list's kinds and version; a record that
// fails costs that record alone.
TEST_F(SQLiteDownloadListTest, EarlierListsDecodeAsTheirWholeTreeWould) {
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
        std::size_t badRecords = 0;
        try {
            const System::Json::Value whole = System::Json::parse(text);
            const System::Json::Value& saved = System::Json::asObject(whole, "saved downloads");
            System::Json::requireInt64(saved, "version");
            for (const auto& item : System::Json::requireArray(saved, "downloads")) {
                try {
                    expected.push_back(DownloadRecord::fromJson(item, dates));
                } catch (const System::DecodingError&) {
                    ++badRecords; // that record alone
                }
            }
        } catch (const std::exception& error) {
            expectedError = error.what();
            expected.clear();
            badRecords = 0;
        }
        fs::remove_all(folder());
        fs::create_directories(folder());
        TestSupport::writeText(earlier(), text);
        TestSupport::EngineLogCapture log;
        SQLiteDownloadList store(link(), main_);
        EXPECT_EQ(store.load(), expected);
        const auto lines = log.messages("files");
        if (expectedError.empty()) {
            EXPECT_EQ(lines.size(), badRecords + 1) << "each bad record, and the move";
            for (std::size_t i = 0; i < badRecords && i < lines.size(); ++i) {
                EXPECT_TRUE(lines[i].starts_with("couldn't read the saved downloads: ")) << lines[i];
            }
            EXPECT_TRUE(fs::exists(folder() / "downloads.json.moved"));
            EXPECT_EQ(fs::exists(folder() / "downloads.json.unreadable"), badRecords > 0) << "the copy of the list";
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], "couldn't read the saved downloads: " + expectedError);
            EXPECT_TRUE(fs::exists(folder() / "downloads.json.unreadable"));
        }
        store.flush();
    }
}

// One record of an earlier list that doesn't read is set aside with a line of its own; the others are moved in, and
// the list as it was is kept, private, under the unreadable name.
TEST_F(SQLiteDownloadListTest, OneBadRecordOfAnEarlierListCostsThatRecordAlone) {
    fs::create_directories(folder());
    System::Json::Value list = System::Json::parse(listText({record(1), record(2), record(3), record(4), record(5)}));
    list["downloads"][2]["size"] = "huge";
    list["downloads"][3]["id"] = "four";
    list["downloads"][4]["added"] = 12.5; // a date in another form
    const std::string text = System::Json::dump(list, 2);
    TestSupport::writeText(earlier(), text);
    fs::permissions(earlier(), fs::perms(0644));
    TestSupport::EngineLogCapture log;
    std::vector<std::int64_t> ids;
    for (const auto& loaded : readBack()) {
        ids.push_back(loaded.id);
    }
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2}));
    const auto lines = log.messages("files");
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("couldn't read the saved downloads: download 3: ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("couldn't read the saved downloads: the record in place 4: ")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("couldn't read the saved downloads: download 5: ")) << lines[2];
    EXPECT_EQ(lines[3], "the saved downloads moved from downloads.json into downloads.sqlite: 2");
    for (const char* kept : {"downloads.json.unreadable", "downloads.json.moved"}) {
        EXPECT_EQ(TestSupport::fileText(folder() / kept), text) << kept;
        EXPECT_EQ(fs::status(folder() / kept).permissions(), fs::perms(0600)) << kept;
    }
    EXPECT_EQ(savedIds(), (std::vector<std::int64_t>{1, 2}));
}

// An earlier list that is a link to a file of the user's is read through it, and whether it moves in or is set
// aside, the link is what is renamed: the file it leads to keeps its bytes and its mode.
TEST_F(SQLiteDownloadListTest, AnEarlierListThatIsALinkLeavesItsTargetAsItWas) {
    const fs::path target = home_.root() / "mine.json";
    for (const std::string& text : {listText({record(1), record(2)}), "not JSON"s}) {
        SCOPED_TRACE(text);
        fs::remove_all(folder());
        fs::create_directories(folder());
        TestSupport::writeText(target, text);
        fs::permissions(target, fs::perms(0644));
        fs::create_symlink(target, earlier());
        const bool readable = text != "not JSON";
        EXPECT_EQ(readBack().size(), readable ? 2u : 0u);
        const fs::path kept = folder() / (readable ? "downloads.json.moved" : "downloads.json.unreadable");
        EXPECT_TRUE(fs::is_symlink(kept));
        EXPECT_FALSE(fs::exists(fs::symlink_status(earlier())));
        EXPECT_EQ(TestSupport::fileText(target), text);
        EXPECT_EQ(fs::status(target).permissions(), fs::perms(0644)) << "the target's mode is the user's";
    }
}

// A data folder reached through a link (a home under /home linked to /var/home) keeps its list; only a link at the
// database's own name, or at its log's or index's, is refused.
TEST_F(SQLiteDownloadListTest, AFolderReachedThroughALinkKeepsTheList) {
    const fs::path real = home_.root() / "var-home" / "Rillvane";
    fs::create_directories(real);
    fs::create_directories(folder().parent_path());
    fs::create_symlink(real, folder());
    {
        SQLiteDownloadList store(link(), main_);
        TestSupport::EngineLogCapture log;
        EXPECT_TRUE(store.load().empty());
        save(store, {record(1), record(2)});
        store.flush();
        EXPECT_TRUE(log.messages("files").empty()) << ::testing::PrintToString(log.messages("files"));
    }
    EXPECT_EQ(readBack().size(), 2u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real / "downloads.sqlite")));

    const fs::path elsewhere = home_.root() / "elsewhere";
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        TestSupport::removeSavedList(file());
        TestSupport::writeText(elsewhere, "");
        fs::create_symlink(elsewhere, file().string() + suffix);
        TestSupport::EngineLogCapture log;
        SQLiteDownloadList store(link(), main_);
        EXPECT_TRUE(store.load().empty());
        save(store, {record(3)});
        store.flush();
        EXPECT_FALSE(log.messages("files").empty()) << "refused, and said so";
        EXPECT_EQ(TestSupport::fileText(elsewhere), "") << "nothing written through the link";
        fs::remove(file().string() + suffix);
    }
}

// A damaged page past the first: the rows that can still be read go into a fresh database, the damaged one is kept
// whole under the unreadable name, the user is told, and later saves are kept.
TEST_F(SQLiteDownloadListTest, ADamagedPageCostsOnlyTheRowsOnIt) {
    constexpr int count = 300;
    {
        SQLiteDownloadList store(link(), main_);
        store.load();
        std::vector<DownloadRecord> records;
        for (int id = 1; id <= count; ++id) {
            DownloadRecord made = record(id);
            made.name = "file " + std::to_string(id) + std::string(100, 'x');
            records.push_back(made);
        }
        save(store, records);
        store.flush();
    }
    const auto size = static_cast<std::int64_t>(fs::file_size(file()));
    ASSERT_GT(size, 16 * 4096);
    const std::string damaged = TestSupport::fileText(file());
    {
        // A leaf of the table half way in: overwritten, its header and cells made nonsense.
        std::fstream bytes(file(), std::ios::in | std::ios::out | std::ios::binary);
        bytes.seekp((size / 4096 / 2) * 4096);
        const std::string garbage(4096, '\xa5');
        bytes.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const std::string broken = TestSupport::fileText(file());

    std::vector<std::string> told;
    TestSupport::EngineLogCapture log;
    std::size_t carried = 0;
    {
        SQLiteDownloadList store(link(), main_);
        store.onTrouble([&](std::string sentence) { told.push_back(std::move(sentence)); });
        const auto loaded = store.load();
        carried = loaded.size();
        EXPECT_GT(carried, std::size_t{count * 3 / 4}) << "the rows past the damaged page too";
        EXPECT_LT(carried, std::size_t{count});
        EXPECT_EQ(loaded.back().id, count);
        save(store, {record(1000)});
        store.flush();
    }
    main_.drain();
    EXPECT_EQ(told,
              std::vector<std::string>{SQLiteDownloadList::setAsideNotice(carried, "downloads.sqlite.unreadable")});
    const auto lines = log.messages("files");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines.front().starts_with("couldn't read the saved downloads: ")) << lines.front();
    EXPECT_EQ(lines.back(), "the saved downloads were damaged: " + std::to_string(carried) +
                                " of them carried into a new downloads.sqlite, the damaged one kept as "
                                "downloads.sqlite.unreadable");
    const fs::path aside = folder() / "downloads.sqlite.unreadable";
    EXPECT_EQ(TestSupport::fileText(aside), broken) << "kept whole";
    EXPECT_EQ(fs::status(aside).permissions(), fs::perms(0600));
    EXPECT_EQ(savedIds().size(), carried + 1);
    EXPECT_EQ(savedIds().back(), 1000) << "the save after the damage is kept";
    TestSupport::EngineLogCapture again;
    EXPECT_EQ(readBack().size(), carried + 1);
    EXPECT_TRUE(again.lines().empty());
}

// A save that fails is told once, until a save succeeds again.
TEST_F(SQLiteDownloadListTest, AFailedSaveIsToldOnceUntilOneSucceeds) {
    SQLiteDownloadList store(link(), main_);
    std::vector<std::string> told;
    store.onTrouble([&](std::string sentence) { told.push_back(std::move(sentence)); });
    store.load();
    save(store, {record(1)});
    store.flush();
    Connection other(file());
    other.run("CREATE TRIGGER refuse BEFORE INSERT ON downloads BEGIN SELECT RAISE(ABORT, 'refused'); END");
    save(store, {record(2)});
    store.flush();
    save(store, {record(3)});
    store.flush();
    main_.drain();
    EXPECT_EQ(told, std::vector<std::string>{SQLiteDownloadList::saveFailedNotice("refused")});
    other.run("DROP TRIGGER refuse");
    save(store, {record(4)});
    store.flush();
    other.run("CREATE TRIGGER refuse BEFORE INSERT ON downloads BEGIN SELECT RAISE(ABORT, 'refused'); END");
    save(store, {record(5)});
    store.flush();
    main_.drain();
    EXPECT_EQ(told.size(), 2u) << "told again after a save that succeeded";
}

// Texts longer than this program ever writes make a record that can't be trusted: set aside like one that leads
// out of its folder, the others loading.
TEST_F(SQLiteDownloadListTest, RecordsWithAbsurdTextsAreSetAside) {
    const std::string longLink = "https://example.com/" + std::string(RecordCheck::link, 'a');
    const std::vector<std::pair<std::string, std::function<void(DownloadRecord&)>>> cases = {
        {"name", [](DownloadRecord& r) { r.name = std::string(RecordCheck::name + 1, 'n'); }},
        {"link", [&](DownloadRecord& r) { r.url = url(longLink); }},
        {"final link", [&](DownloadRecord& r) { r.finalURL = url(longLink); }},
        {"referrer", [&](DownloadRecord& r) { r.referrer = url(longLink); }},
        {"checksum",
         [](DownloadRecord& r) {
             r.checksum = RillvaneCore::Checksum(RillvaneCore::Checksum::Algorithm::sha256, std::string(65, 'a'));
         }},
        {"checksum result",
         [](DownloadRecord& r) { r.checksumResult = RillvaneCore::ChecksumResult::differs(std::string(65, 'b')); }},
        {"entity tag",
         [](DownloadRecord& r) {
             r.validators = RillvaneCore::Validators{std::string(RecordCheck::validator + 1, 'e'), {}};
         }},
        {"failure",
         [](DownloadRecord& r) { r.state = DownloadState::failed(std::string(RecordCheck::text + 1, 'f')); }},
        {"rule", [](DownloadRecord& r) { r.rule = std::string(RecordCheck::text + 1, 'r'); }},
    };
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        TestSupport::removeSavedList(file());
        fs::remove_all(folder());
        DownloadRecord absurd = record(2);
        change(absurd);
        {
            SQLiteDownloadList store(link(), main_);
            store.load();
            DownloadRecord longest = record(3);
            longest.name = std::string(RecordCheck::name, 'n'); // at the bound, not past it
            save(store, {record(1), absurd, longest});
            store.flush();
        }
        TestSupport::EngineLogCapture log;
        std::vector<std::int64_t> ids;
        for (const auto& loaded : readBack()) {
            ids.push_back(loaded.id);
        }
        EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 3}));
        EXPECT_EQ(log.messages("files"),
                  std::vector<std::string>{"couldn't read the saved downloads: download 2's " + what +
                                           " is longer than " +
                                           std::to_string(what == "name"                        ? RecordCheck::name
                                                          : what.starts_with("checksum")        ? RecordCheck::digest
                                                          : what == "entity tag"                ? RecordCheck::validator
                                                          : what == "failure" || what == "rule" ? RecordCheck::text
                                                                                                : RecordCheck::link) +
                                           " bytes"});
        EXPECT_EQ(TestSupport::readSavedList(folder() / "downloads.sqlite.unreadable").at("downloads").size(), 3u);
    }
}

// A database that isn't one, or a damaged one, is set aside (with its log, when it has one), never over an earlier
// one, and a new one takes its place.
TEST_F(SQLiteDownloadListTest, AnUnreadableDatabaseIsSetAside) {
    fs::create_directories(folder());
    TestSupport::writeText(folder() / "downloads.sqlite.unreadable", "an earlier one");
    const std::string garbage(8192, 'x');
    TestSupport::writeText(file(), garbage);
    TestSupport::EngineLogCapture log;
    SQLiteDownloadList store(link(), main_);
    EXPECT_TRUE(store.load().empty());
    const auto lines = log.messages("files");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("couldn't read the saved downloads: ")) << lines[0];
    EXPECT_EQ(TestSupport::fileText(folder() / "downloads.sqlite-1.unreadable"), garbage);
    EXPECT_EQ(TestSupport::fileText(folder() / "downloads.sqlite.unreadable"), "an earlier one");
    save(store, {record(3)});
    store.flush();
    EXPECT_EQ(savedIds(), std::vector<std::int64_t>{3});
}

// A row whose record doesn't decode, or names files outside its folder, is left out and logged, and the database
// as it was is copied under the unreadable name before the row goes; the other rows load.
TEST_F(SQLiteDownloadListTest, RowsThatCantBeTrustedAreLeftOutAndKeptInACopy) {
    {
        SQLiteDownloadList store(link(), main_);
        store.load();
        DownloadRecord climbing = record(3);
        climbing.name = "../../outside/secret";
        save(store, {record(1), record(2), climbing, record(4)});
        store.flush();
    }
    Connection(file()).run("UPDATE downloads SET record = '{\"id\": 2}' WHERE id = 2");
    TestSupport::EngineLogCapture log;
    std::vector<std::string> told;
    const auto loaded = [&] {
        SQLiteDownloadList store(link(), main_);
        store.onTrouble([&](std::string sentence) { told.push_back(std::move(sentence)); });
        return store.load();
    }();
    main_.drain();
    EXPECT_EQ(told, std::vector<std::string>{SQLiteDownloadList::rowsSetAsideNotice(2, "downloads.sqlite.unreadable")});
    EXPECT_EQ(told.front(), "2 downloads couldn't be read and were set aside in downloads.sqlite.unreadable.");
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].id, 1);
    EXPECT_EQ(loaded[1].id, 4);
    const auto lines = log.messages("files");
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("couldn't read the saved downloads: download 2: ")) << lines[0];
    EXPECT_EQ(lines[1], "couldn't read the saved downloads: download 3's name is a path");
    const fs::path copy = folder() / "downloads.sqlite.unreadable";
    EXPECT_EQ(TestSupport::readSavedList(copy).at("downloads").size(), 4u) << "the copy holds every row";
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms(0600));
    EXPECT_EQ(savedIds(), (std::vector<std::int64_t>{1, 4}));
    // Read again, nothing more is left out.
    TestSupport::EngineLogCapture again;
    EXPECT_EQ(readBack().size(), 2u);
    EXPECT_TRUE(again.lines().empty());
}

// A long list is decoded in runs side by side: the records still come in list order, a bad row in a later run is
// left out as any other, and the ids are checked over the whole list.
TEST_F(SQLiteDownloadListTest, ALongListDecodedInRunsKeepsItsOrder) {
    constexpr int count = 20'000;
    {
        SQLiteDownloadList store(link(), main_);
        store.load();
        save(store, {record(1)});
        store.flush();
    }
    Connection other(file());
    // Positions falling as ids rise, so that list order is not the key's; row 15,000 broken, and row 19,000 holding
    // the id of row 2.
    other.run("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
              ") INSERT INTO downloads (id, position, record) SELECT i, -i, json_set(record, '$.id', i) FROM n, "
              "downloads WHERE downloads.id = 1");
    other.run("UPDATE downloads SET position = -" + std::to_string(count + 1) + " WHERE id = 1");
    other.run("UPDATE downloads SET record = 'x' WHERE id = 15000");
    other.run("UPDATE downloads SET record = json_set(record, '$.id', 2) WHERE id = 19000");
    TestSupport::EngineLogCapture log;
    const auto loaded = readBack();
    ASSERT_EQ(loaded.size(), std::size_t(count - 1));
    EXPECT_EQ(loaded.front().id, 1);
    EXPECT_EQ(loaded[1].id, count);
    EXPECT_EQ(loaded[1000].id, count - 999);
    EXPECT_EQ(loaded[1001].id, 2) << "row 19,000's record";
    EXPECT_EQ(loaded.back().id, count + 1) << "row 2's record, renumbered";
    const auto lines = log.messages("files");
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("couldn't read the saved downloads: download 15000: ")) << lines[0];
    // Row 19,000 comes before row 2 in the list, so row 2's record is the second of its id.
    EXPECT_EQ(lines[1], "download 2 is in the saved downloads twice: the second one is now download " +
                            std::to_string(count + 1));
}

// Two records of one id, in a hand-edited earlier list or in rows whose record a hand changed, both load: the later
// one takes the first id no record has, logged, and that is what the database holds from then on.
TEST_F(SQLiteDownloadListTest, DuplicateIdsAreRenumberedAndNothingIsLost) {
    const auto named = [](std::int64_t id, const std::string& name) {
        DownloadRecord r = record(id);
        r.name = name;
        return r;
    };
    const auto expectLoaded = [&](const std::vector<std::pair<std::int64_t, std::string>>& expected) {
        std::vector<std::pair<std::int64_t, std::string>> found;
        for (const auto& r : readBack()) {
            found.emplace_back(r.id, r.name.value_or(""));
        }
        EXPECT_EQ(found, expected);
    };
    {
        SCOPED_TRACE("an earlier list");
        fs::create_directories(folder());
        TestSupport::writeText(earlier(), listText({named(3, "a"), named(1, "b"), named(3, "c"), named(3, "d")}));
        TestSupport::EngineLogCapture log;
        SQLiteDownloadList store(link(), main_);
        std::vector<std::int64_t> ids;
        for (const auto& r : store.load()) {
            ids.push_back(r.id);
        }
        EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 1, 4, 5}));
        const auto lines = log.messages("files");
        EXPECT_EQ(
            std::vector<std::string>(lines.begin(), lines.begin() + 2),
            (std::vector<std::string>{"download 3 is in the saved downloads twice: the second one is now download 4",
                                      "download 3 is in the saved downloads twice: the second one is now download 5"}));
        store.flush();
        expectLoaded({{3, "a"}, {1, "b"}, {4, "c"}, {5, "d"}});
    }
    {
        SCOPED_TRACE("rows");
        // A hand gives the record of row 1 the id 4, and that of row 5 the id 9, which no other has.
        Connection other(file());
        other.run("UPDATE downloads SET record = json_set(record, '$.id', 4) WHERE id = 1");
        other.run("UPDATE downloads SET record = json_set(record, '$.id', 9) WHERE id = 5");
        TestSupport::EngineLogCapture log;
        expectLoaded({{3, "a"}, {4, "b"}, {10, "c"}, {9, "d"}});
        // Row 1's record, read first as id 4, keeps it; row 4's becomes 10, one past the largest (9).
        EXPECT_EQ(
            log.messages("files"),
            std::vector<std::string>{"download 4 is in the saved downloads twice: the second one is now download 10"});
        TestSupport::EngineLogCapture again;
        expectLoaded({{3, "a"}, {4, "b"}, {10, "c"}, {9, "d"}});
        EXPECT_TRUE(again.lines().empty()) << "the rows now hold their records' ids";
        EXPECT_EQ(other.column("SELECT id FROM downloads ORDER BY position"),
                  (std::vector<std::string>{"3", "4", "10", "9"}));
    }
}

// Progress that counts bytes the disk may not have is never saved.
TEST_F(SQLiteDownloadListTest, AFailedPieceFileSyncKeepsTheLastSavedProgress) {
    SQLiteDownloadList store(link(), main_);
    auto progress = std::make_shared<RillvaneEngine::DurableProgress>();
    progress->loaded(store.loadShared());
    const fs::path broken = partial("broken.rillvane");
    const fs::path healthy = partial("healthy.rillvane");
    auto good = std::make_shared<DiskFile>(System::Url::file(healthy), true);

    save(store, {running(1, broken, 100, 0), running(2, healthy, 10, 0)}, {good}, progress);
    store.flush();
    const PieceList saved = savedPieces(1);
    ASSERT_EQ(saved.doneBytes(), 100);

    auto bad = failingFile("broken.rillvane");
    save(store, {running(1, broken, 400, 300), running(2, healthy, 20, 5)}, {bad, good}, progress);
    store.flush();
    EXPECT_EQ(savedPieces(1), saved);
    EXPECT_EQ(savedPieces(2).doneBytes(), 25); // the other download's file synced

    // Its later syncs report nothing new, yet the lost bytes stay lost.
    save(store, {running(1, broken, 900, 900), running(2, healthy, 30, 5)}, {bad, good}, progress);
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
    save(store, {paused, running(2, healthy, 30, 5)}, {good}, progress);
    store.flush();
    EXPECT_EQ(savedPieces(1), saved);

    // Resumed into the same file: still the bytes of the last good save.
    auto reopened = std::make_shared<DiskFile>(System::Url::file(broken), false);
    save(store, {running(1, broken, 950, 950), running(2, healthy, 30, 5)}, {reopened, good}, progress);
    store.flush();
    EXPECT_EQ(savedPieces(1), saved);

    // Started over on a fresh file: its progress counts again.
    reopened->close();
    fs::remove(broken);
    auto fresh = std::make_shared<DiskFile>(System::Url::file(broken), true);
    save(store, {running(1, broken, 7, 0), running(2, healthy, 30, 5)}, {fresh, good}, progress);
    store.flush();
    EXPECT_EQ(savedPieces(1).doneBytes(), 7);
}

#if defined(__x86_64__)
// The engine pauses a download by syncing and closing its file itself; the save after that no longer hands the file
// over, yet must not count the bytes whose write-back was lost.
TEST_F(SQLiteDownloadListTest, ASyncFailingAtAPauseKeepsTheLastSavedProgress) {
    if (!filtersWork()) {
        GTEST_SKIP() << "system call filters are not available here";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path list = file();
    const fs::path partialFile = partial("paused.rillvane");
    // `resumedAtOnce`: the download was resumed into a newly opened file before any save saw it paused.
    auto run = [&](bool resumedAtOnce) -> int {
        SQLiteDownloadList store(System::Url::file(list), main_);
        auto progress = std::make_shared<RillvaneEngine::DurableProgress>();
        progress->loaded(store.loadShared());
        auto piece = std::make_shared<DiskFile>(System::Url::file(partialFile), true);
        save(store, {running(1, partialFile, 100, 0)}, {piece}, progress);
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
            save(store, {running(1, partialFile, 600, 0)}, {reopened}, progress);
        } else {
            DownloadRecord paused = running(1, partialFile, 600, 0);
            paused.state = DownloadState::paused();
            save(store, {paused}, {}, progress);
        }
        store.flush();
        const auto loaded = SQLiteDownloadList(System::Url::file(list), main_).load();
        return loaded.size() == 1 && loaded[0].pieces.doneBytes() == 100 ? 0 : 5;
    };
    EXPECT_EXIT(std::exit(run(false)), ::testing::ExitedWithCode(0), "") << "saved while paused";
    EXPECT_EXIT(std::exit(run(true)), ::testing::ExitedWithCode(0), "") << "resumed before a save";
}
#endif

TEST_F(SQLiteDownloadListTest, AFailedSyncBeforeAnyGoodSaveSavesNoProgress) {
    SQLiteDownloadList store(link(), main_);
    auto progress = std::make_shared<RillvaneEngine::DurableProgress>();
    progress->loaded(store.loadShared());
    auto bad = failingFile("new.rillvane");
    save(store, {running(4, partial("new.rillvane"), 500, 0)}, {bad}, progress);
    store.flush();
    const auto loaded = readBack();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(loaded[0].pieces.empty());
    EXPECT_EQ(loaded[0].partial, System::Url::file(partial("new.rillvane")));
}

TEST_F(SQLiteDownloadListTest, TheProgressLoadedCountsAsSaved) {
    const fs::path broken = partial("broken.rillvane");
    {
        SQLiteDownloadList store(link(), main_);
        auto progress = std::make_shared<RillvaneEngine::DurableProgress>();
        progress->loaded(store.loadShared());
        save(store, {running(1, broken, 250, 0)}, {}, progress);
        store.flush();
    }
    const PieceList saved = savedPieces(1);
    SQLiteDownloadList store(link(), main_);
    const auto loaded = store.loadShared();
    ASSERT_EQ(loaded.size(), 1u);
    auto progress = std::make_shared<RillvaneEngine::DurableProgress>();
    progress->loaded(loaded);
    auto bad = failingFile("broken.rillvane");
    save(store, {running(1, broken, 800, 0)}, {bad}, progress);
    store.flush();
    EXPECT_EQ(savedPieces(1), saved);
}

TEST_F(SQLiteDownloadListTest, AFailedSyncOfAFileOfUnknownOriginKeepsEveryDownloadsProgress) {
    SQLiteDownloadList store(link(), main_);
    auto progress = std::make_shared<RillvaneEngine::DurableProgress>();
    progress->loaded(store.loadShared());
    save(store, {running(1, partial("a"), 1, 0), running(2, partial("b"), 2, 0)}, {}, progress);
    store.flush();
    auto unknown = std::make_shared<ProbeFile>("unknown", nullptr, true);
    save(store, {running(1, partial("a"), 10, 0), running(2, partial("b"), 20, 0)}, {unknown}, progress);
    store.flush();
    EXPECT_EQ(savedPieces(1).doneBytes(), 1);
    EXPECT_EQ(savedPieces(2).doneBytes(), 2);
    // The failure was of that save alone.
    save(store, {running(1, partial("a"), 10, 0), running(2, partial("b"), 20, 0)}, {}, progress);
    store.flush();
    EXPECT_EQ(savedPieces(1).doneBytes(), 10);
}

// A hand-edited list must not lead the disk work out of a download's folder: such records are set aside, logged and
// kept in a copy under the unreadable name, while the others load and nothing on disk is touched.
TEST_F(SQLiteDownloadListTest, RecordsNamingFilesOutsideTheirFolderAreSetAside) {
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
        {"a finished file that is the folder's own \".\"",
         [&](DownloadRecord& r) { r.file = System::Url::file(downloads.string() + "/."); },
         "'s file isn't in its folder"},
        {"a finished file in a folder inside",
         [&](DownloadRecord& r) { r.file = System::Url::file(downloads.string() + "/sub/a"); },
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
    TestSupport::writeText(earlier(), text);
    TestSupport::writeText(folder() / "downloads.json.unreadable", "an earlier one");

    TestSupport::EngineLogCapture log;
    SQLiteDownloadList store(link(), main_);
    std::vector<std::int64_t> ids;
    for (const auto& loaded : store.load()) {
        ids.push_back(loaded.id);
    }
    EXPECT_EQ(ids, expectedIds);
    expectedLines.push_back("the saved downloads moved from downloads.json into downloads.sqlite: " +
                            std::to_string(expectedIds.size()));
    EXPECT_EQ(log.messages("files"), expectedLines);
    // The whole list is kept beside it, never over an earlier copy, and as moved.
    EXPECT_EQ(TestSupport::fileText(folder() / "downloads.json-1.unreadable"), text);
    EXPECT_EQ(TestSupport::fileText(folder() / "downloads.json.unreadable"), "an earlier one");
    EXPECT_EQ(TestSupport::fileText(folder() / "downloads.json.moved"), text);
    EXPECT_EQ(savedIds(), expectedIds);
    EXPECT_EQ(TestSupport::fileText(outside / "secret"), "outside bytes");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

} // namespace
} // namespace RillvaneLinux

namespace RillvaneLinux {
namespace {

// The database and its log as a kill leaves them: copied while the store that wrote them is open.
struct KilledList {
    std::string database;
    std::string log;
};

// After a kill with twenty saves in the log, bytes overwritten in a frame half way in: SQLite would take the log
// only up to the damage and drop the saves after it. The database and its log are kept aside as they were (private),
// the log and the user are told, and an undamaged log is left alone.
TEST_F(SQLiteDownloadListTest, ADamagedLogIsKeptAsideBeforeItsFramesAreDropped) {
    KilledList killed;
    {
        SQLiteDownloadList store(link(), main_);
        store.load();
        for (int id = 1; id <= 20; ++id) {
            save(store, {record(id)});
            store.flush();
        }
        killed = {TestSupport::fileText(file()), TestSupport::fileText(file().string() + "-wal")};
    }
    const WalCheck::Reading whole = WalCheck::read(killed.log);
    EXPECT_FALSE(WalCheck::losesFrames(whole));
    EXPECT_GT(whole.frames, 20u);

    std::string damaged = killed.log;
    const std::size_t at = damaged.size() / 2;
    damaged.replace(at, 200, std::string(200, '\x5a'));
    const WalCheck::Reading broken = WalCheck::read(damaged);
    EXPECT_TRUE(WalCheck::losesFrames(broken));
    EXPECT_LT(broken.frames, whole.frames);

    for (const fs::path& leftover : {file(), fs::path(file().string() + "-wal"), fs::path(file().string() + "-shm")}) {
        fs::remove(leftover);
    }
    TestSupport::writeText(file(), killed.database);
    TestSupport::writeText(file().string() + "-wal", damaged);
    std::vector<std::string> told;
    TestSupport::EngineLogCapture log;
    {
        SQLiteDownloadList store(link(), main_);
        store.onTrouble([&](std::string sentence) { told.push_back(std::move(sentence)); });
        const auto loaded = store.load();
        EXPECT_LT(loaded.size(), 20u) << "SQLite drops the saves past the damage";
    }
    main_.drain();
    EXPECT_EQ(told, std::vector<std::string>{SQLiteDownloadList::logDamagedNotice("downloads.sqlite.unreadable")});
    const auto lines = log.messages("files");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with("the saved downloads' log was damaged: ")) << lines.front();
    const fs::path aside = folder() / "downloads.sqlite.unreadable";
    EXPECT_EQ(TestSupport::fileText(aside.string() + "-wal"), damaged) << "every frame kept";
    EXPECT_EQ(TestSupport::fileText(aside), killed.database);
    EXPECT_EQ(fs::status(aside).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(aside.string() + "-wal").permissions(), fs::perms(0600));

    // The log left by a kill without damage: nothing is set aside, every save loads.
    fs::remove(aside);
    fs::remove(aside.string() + "-wal");
    for (const fs::path& leftover : {file(), fs::path(file().string() + "-wal"), fs::path(file().string() + "-shm")}) {
        fs::remove(leftover);
    }
    TestSupport::writeText(file(), killed.database);
    TestSupport::writeText(file().string() + "-wal", killed.log);
    told.clear();
    {
        SQLiteDownloadList store(link(), main_);
        store.onTrouble([&](std::string sentence) { told.push_back(std::move(sentence)); });
        EXPECT_EQ(store.load().size(), 20u);
    }
    main_.drain();
    EXPECT_TRUE(told.empty()) << told.front();
    EXPECT_FALSE(fs::exists(aside));
}

// A log begun again after a checkpoint holds the frames of its earlier round past its end, under other salts: they
// are no loss, damaged or not, and neither is a last frame torn while it was written; a frame of this round past
// a damaged one is.
TEST_F(SQLiteDownloadListTest, AReadOfTheLogCountsOnlyFramesOfItsOwnRoundPastTheDamage) {
    fs::create_directories(folder());
    std::string log;
    {
        sqlite3* database = nullptr;
        ASSERT_EQ(sqlite3_open(file().c_str(), &database), SQLITE_OK);
        const auto run = [&](const std::string& sql) {
            EXPECT_EQ(sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        };
        run("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (x TEXT)");
        for (int i = 0; i < 20; ++i) {
            run("INSERT INTO t VALUES (hex(randomblob(3000)))");
        }
        run("PRAGMA wal_checkpoint(RESTART)");
        run("INSERT INTO t VALUES (hex(randomblob(6000)))"); // several pages, the last frame its commit
        log = TestSupport::fileText(file().string() + "-wal");
        sqlite3_close(database);
    }
    const std::size_t pageSize = 4096;
    const std::size_t frame = 24 + pageSize;
    ASSERT_GT(log.size(), 32 + 10 * frame) << "the earlier round lies past the new one";
    const WalCheck::Reading restarted = WalCheck::read(log);
    EXPECT_FALSE(WalCheck::losesFrames(restarted));
    EXPECT_GE(restarted.frames, 3u);
    EXPECT_LT(32 + restarted.frames * frame + 5 * frame, log.size());

    std::string earlierRoundDamaged = log;
    earlierRoundDamaged.replace(log.size() - frame / 2, 200, std::string(200, '\x5a'));
    EXPECT_FALSE(WalCheck::losesFrames(WalCheck::read(earlierRoundDamaged)));

    // A kill while the new round's transaction was written: its frames up to one torn half way, no commit made.
    const std::size_t written = 32 + (restarted.frames - 1) * frame;
    std::string torn = log.substr(0, written);
    torn.replace(written - pageSize / 2, 200, std::string(200, '\0'));
    const WalCheck::Reading tornReading = WalCheck::read(torn);
    EXPECT_EQ(tornReading.frames, 0u);
    EXPECT_FALSE(WalCheck::losesFrames(tornReading));

    // A frame of the new round damaged before its commit: the commit is dropped.
    std::string damaged = log;
    damaged.replace(32 + frame + 100, 200, std::string(200, '\x5a'));
    EXPECT_TRUE(WalCheck::losesFrames(WalCheck::read(damaged)));

    std::string header = log;
    header.replace(8, 4, std::string(4, '\x01'));
    EXPECT_TRUE(WalCheck::read(header).headerDamaged);
}

// Another process holds the database's lock at start: nothing is read and the list on disk is never replaced.
// This run's downloads are kept meanwhile, the user told why; once the lock goes, the next save carries them in
// after the list there, under new numbers where theirs are taken, and later saves reach them there.
TEST_F(SQLiteDownloadListTest, AListThatCantBeOpenedIsKeptAsItIsAndTheNewDownloadsCarriedIn) {
    {
        SQLiteDownloadList store(link(), main_);
        store.load();
        save(store, {record(1), record(2), record(3)});
        store.flush();
    }
    auto other = std::make_unique<Connection>(file());
    other->run("PRAGMA locking_mode=EXCLUSIVE; BEGIN IMMEDIATE; UPDATE downloads SET position = position; COMMIT");
    std::vector<std::string> told;
    TestSupport::EngineLogCapture log;
    {
        SQLiteDownloadList store(link(), main_);
        store.onTrouble([&](std::string sentence) { told.push_back(std::move(sentence)); });
        EXPECT_TRUE(store.load().empty());
        DownloadRecord first = record(1);
        first.name = "this run's first";
        save(store, {first, record(2)});
        store.flush();
        main_.drain();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(told[0].starts_with("Rillvane couldn't open its list of downloads (")) << told[0];
        other.reset();
        first.name = "this run's first, renamed";
        save(store, {first});
        store.flush();
        main_.drain();
        ASSERT_EQ(told.size(), 2u);
        EXPECT_EQ(told[1], SQLiteDownloadList::reopenedNotice(2));
        save(store, {record(9)});
        store.flush();
    }
    const auto loaded = readBack();
    std::vector<std::int64_t> ids;
    for (const auto& r : loaded) {
        ids.push_back(r.id);
    }
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 9})) << "the list there first, then this run's";
    ASSERT_EQ(loaded.size(), 6u);
    EXPECT_EQ(loaded[0].name, std::nullopt) << "the list there kept as it was";
    EXPECT_EQ(loaded[3].name, "this run's first, renamed");
}

// With no change to save, a list that couldn't be opened is tried again on the timer, for as long as it takes.
TEST_F(SQLiteDownloadListTest, AListThatCantBeOpenedIsTriedAgainOnATimer) {
    {
        SQLiteDownloadList store(link(), main_);
        store.load();
        save(store, {record(1), record(2), record(3)});
        store.flush();
    }
    auto other = std::make_unique<Connection>(file());
    other->run("PRAGMA locking_mode=EXCLUSIVE; BEGIN IMMEDIATE; UPDATE downloads SET position = position; COMMIT");
    const auto clock = std::make_shared<TestSupport::ManualScheduler>();
    SQLiteDownloadList store(link(), main_);
    store.retryWith(clock, 30);
    EXPECT_TRUE(store.load().empty());
    save(store, {record(7)});
    store.flush();
    main_.drain();
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "still locked" : "let go");
        ASSERT_EQ(clock->pendingDueTimes().size(), 1u) << "one timer at a time";
        if (!locked) {
            other.reset();
        }
        clock->advance(30);
        store.flush();
        main_.drain();
    }
    EXPECT_TRUE(clock->pendingDueTimes().empty()) << "no more once it opened";
    EXPECT_EQ(savedIds(), (std::vector<std::int64_t>{1, 2, 3, 7}));
}

// The database deleted, log and all, while the store runs: the next save notices it, logs it, and writes the
// whole list afresh at its path, so that a quit keeps every download.
TEST_F(SQLiteDownloadListTest, ADeletedDatabaseIsWrittenAfreshWhole) {
    TestSupport::EngineLogCapture log;
    {
        SQLiteDownloadList store(link(), main_);
        store.load();
        save(store, {record(1), record(2), record(3)});
        store.flush();
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::remove(file().string() + suffix);
        }
        save(store, {record(4)});
        store.flush();
        EXPECT_EQ(savedIds(), (std::vector<std::int64_t>{1, 2, 3, 4}));
        EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0600));
        save(store, {record(5)});
        store.flush();
    }
    const std::vector<std::string> expected = {
        "the saved downloads were deleted while Rillvane ran: the whole list is written afresh at downloads.sqlite",
        "the saved downloads opened again: 3 written into downloads.sqlite"};
    EXPECT_EQ(log.messages("files"), expected);
    EXPECT_EQ(readBack().size(), 5u);
}

// Each piece holds a byte at least: an earlier list's record with more pieces than its size can hold is set aside
// and told, the others load.
TEST_F(SQLiteDownloadListTest, AnEarlierRecordWithMorePiecesThanItsSizeIsSetAside) {
    DownloadRecord crowded = record(2);
    crowded.size = 3;
    crowded.resumable = true;
    for (std::int64_t i = 0; i < 4; ++i) {
        crowded.pieces.push_back({.start = i, .end = i + 1, .done = 0});
    }
    fs::create_directories(folder());
    TestSupport::writeText(earlier(), listText({record(1), crowded}));
    std::vector<std::string> told;
    SQLiteDownloadList store(link(), main_);
    store.onTrouble([&](std::string sentence) { told.push_back(std::move(sentence)); });
    const auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].id, 1);
    main_.drain();
    EXPECT_EQ(told,
              std::vector<std::string>{"1 download couldn't be read and was set aside in downloads.json.unreadable."});
}

} // namespace
} // namespace RillvaneLinux
