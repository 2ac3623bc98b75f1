// Whole downloads through the engine and the Linux adapters, on the Qt event loop as in the application, against a
// real nginx on 127.0.0.1 and real files in a temporary home.
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneLinux/CurlTransport.h"
#include "RillvaneLinux/DiskFileStore.h"
#include "RillvaneLinux/QtMainQueue.h"
#include "RillvaneLinux/QtScheduler.h"
#include "RillvaneLinux/SQLiteDownloadList.h"
#include "System/Json.h"
#include "System/Paths.h"
#include "support/Digest.h"
#include "support/Engine/EngineLogCapture.h"
#include "support/Engine/Recorders.h"
#include "support/FileText.h"
#include "support/Linux/QtEventLoop.h"
#include "support/Nginx.h"
#include "support/SavedList.h"
#include "support/TempHome.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace RillvaneLinux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using RillvaneCore::Checksum;
using RillvaneCore::DownloadRecord;
using RillvaneCore::Piece;
using RillvaneCore::PieceList;
using RillvaneEngine::DownloadManager;
using RillvaneEngine::TransferRequest;
using Case = RillvaneCore::DownloadState::Case;

// What nginx's /slow/ location gives each connection, so that a few MB take a few seconds.
constexpr std::int64_t connectionRate = 256 * 1024;
constexpr std::int64_t smallestPiece = 256 * 1024;

// The variables that tell the child process what to download, and where.
constexpr const char* childURLVariable = "RILLVANE_END_TO_END_URL";
constexpr const char* childFolderVariable = "RILLVANE_END_TO_END_FOLDER";

using TestSupport::sha256;

// The state for a failure message: the failed state's own message, else the case's name.
std::string described(const DownloadRecord& record) {
    const std::string* message = record.state.failureMessage();
    return message ? *message : std::string(RillvaneCore::DownloadState::name(record.state.which()));
}

System::Url link(const std::string& text) {
    return *System::Url::parse(text);
}

// How many of the bytes a request asks for were already saved in the pieces it resumes from.
std::int64_t savedBytesAskedAgain(const TransferRequest& request, const PieceList& saved, std::int64_t size) {
    const std::int64_t from = request.from.value_or(0);
    const std::int64_t to = request.to ? *request.to + 1 : size;
    std::int64_t overlap = 0;
    for (const Piece& piece : saved) {
        overlap += std::max<std::int64_t>(0, std::min(to, piece.start + piece.done) - std::max(from, piece.start));
    }
    return overlap;
}

// The real transport, with every request the engine makes written down (on the engine's thread).
class RecordingTransport final : public RillvaneEngine::HTTPTransport {
public:
    explicit RecordingTransport(System::MainQueue& mainQueue) : transport_(mainQueue) {}

    std::unique_ptr<RillvaneEngine::Transfer>
    start(const TransferRequest& request, std::function<void(RillvaneEngine::TransferEvent)> events) override {
        requests.push_back(request);
        return transport_.start(request, std::move(events));
    }
    void setSpeedLimit(std::optional<std::int64_t> bytesPerSecond) override {
        transport_.setSpeedLimit(bytesPerSecond);
    }

    std::vector<TransferRequest> requests;

private:
    CurlTransport transport_;
};

// The engine over the adapters the application uses (only power and notifications are recorders), its list in the
// standard place under the temporary home. Stopping it in the destructor halts every transfer before the ports go.
struct Engine {
    // What the engine sees of the file store: the store itself unless a test puts something around it.
    using StoreWrap = std::function<std::shared_ptr<RillvaneEngine::FileStore>(std::shared_ptr<DiskFileStore>)>;

    explicit Engine(RillvaneEngine::Config config = {}, int startingConnections = 4, int maxAttempts = 8,
                    const StoreWrap& wrap = nullptr) {
        RillvaneEngine::Tunables tunables;
        tunables.minimumPiece = smallestPiece;
        tunables.startingConnections = startingConnections;
        tunables.maxAttempts = maxAttempts;
        manager = std::make_unique<DownloadManager>(std::move(config), transport, wrap ? wrap(files) : files, scheduler,
                                                    store, std::make_shared<TestSupport::RecordingPower>(), notifier,
                                                    DownloadManager::Random{}, DownloadManager::Clock{}, tunables);
        changing = manager->onChange([this] {
            for (const auto& download : manager->downloads()) {
                int& most = mostConnections[download.id()];
                most = std::max(most, download.connections());
            }
        });
        manager->start();
    }
    ~Engine() {
        manager->stop();
        manager.reset();
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::int64_t add(const std::string& url, const fs::path& folder, std::optional<Checksum> checksum = std::nullopt) {
        return manager->add(link(url), System::Url::file(folder, true), std::nullopt, std::move(checksum)).id();
    }
    const RillvaneEngine::Download& download(std::int64_t id) const { return *manager->download(id); }
    Case state(std::int64_t id) const { return download(id).record().state.which(); }
    std::int64_t liveBytes(std::int64_t id) const { return download(id).livePieces().doneBytes(); }

    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
        return TestSupport::spinUntil(done, timeout);
    }
    bool waitUntilDone(std::int64_t id, std::chrono::milliseconds timeout = 60s) {
        return waitUntil([&] { return download(id).record().state.isDone(); }, timeout);
    }

    // The application object before anything that posts to its event loop.
    QCoreApplication& application = TestSupport::qtApplication();
    QtMainQueue mainQueue;
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>(mainQueue);
    std::shared_ptr<DiskFileStore> files = std::make_shared<DiskFileStore>(mainQueue);
    std::shared_ptr<SQLiteDownloadList> store =
        std::make_shared<SQLiteDownloadList>(SQLiteDownloadList::standardLocation(), mainQueue);
    std::shared_ptr<TestSupport::RecordingNotifier> notifier = std::make_shared<TestSupport::RecordingNotifier>();
    std::unique_ptr<DownloadManager> manager;
    MarblethCore::Subscription changing;
    // The most transfers each download was seen running at one of the engine's changes.
    std::map<std::int64_t, int> mostConnections;
};

class EndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (TestSupport::Nginx::installed()) {
            server = std::make_unique<TestSupport::Nginx>(connectionRate);
        }
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        if (!server) {
            // CI installs nginx; there its absence is a failure, not a reason to pass quietly.
            if (std::getenv("CI") != nullptr) {
                FAIL() << "nginx is not installed";
            }
            GTEST_SKIP() << "nginx is not installed";
        }
        home.emplace();
    }

    // Serves `size` pattern bytes under `name` and returns them.
    static std::string serve(const std::string& name, std::size_t size, unsigned seed) {
        std::string bytes = TestSupport::patternBytes(size, seed);
        server->addFile(name, bytes);
        return bytes;
    }
    fs::path folder(const std::string& name) const { return home->root() / name; }
    static fs::path finalFile(const Engine& engine, std::int64_t id) {
        const auto& file = engine.download(id).record().file;
        return file ? fs::path(file->path()) : fs::path();
    }

    static std::unique_ptr<TestSupport::Nginx> server;
    std::optional<TestSupport::TempHome> home;
};

std::unique_ptr<TestSupport::Nginx> EndToEndTest::server;

TEST_F(EndToEndTest, DownloadsAFileInPiecesOverSeveralConnections) {
    const std::string source = serve("pieces.bin", 2 * 1024 * 1024 + 12345, 11);
    Engine engine;
    const auto id = engine.add(server->url("/slow/pieces.bin"), folder("Downloads"));
    ASSERT_TRUE(engine.waitUntilDone(id));

    const DownloadRecord& record = engine.download(id).record();
    ASSERT_EQ(record.state.which(), Case::finished) << described(record);
    EXPECT_TRUE(record.resumable);
    EXPECT_GE(record.pieces.size(), 4u);
    EXPECT_EQ(finalFile(engine, id), folder("Downloads") / "pieces.bin");
    EXPECT_TRUE(TestSupport::fileText(finalFile(engine, id)) == source)
        << "the downloaded bytes differ from the source";
    EXPECT_FALSE(fs::exists(folder("Downloads") / "pieces.bin.rillvane"));
    // Several pieces were asked for at once, each by its own range.
    EXPECT_GE(engine.mostConnections[id], 3);
    std::vector<std::int64_t> starts;
    for (const auto& request : engine.transport->requests) {
        starts.push_back(request.from.value_or(0));
    }
    std::ranges::sort(starts);
    EXPECT_GE(std::ranges::distance(starts.begin(), std::ranges::unique(starts).begin()), 4);
}

TEST_F(EndToEndTest, PausesAndResumesWithoutFetchingSavedBytesAgain) {
    const std::int64_t size = 3 * 1024 * 1024;
    const std::string source = serve("paused.bin", size, 12);
    Engine engine;
    const auto id = engine.add(server->url("/slow/paused.bin"), folder("Downloads"));
    ASSERT_TRUE(engine.waitUntil(
        [&] { return engine.liveBytes(id) >= size / 4 || engine.download(id).record().state.isDone(); }));
    ASSERT_EQ(engine.state(id), Case::downloading);
    engine.manager->pause(id);

    const DownloadRecord paused = engine.download(id).record();
    ASSERT_EQ(paused.state.which(), Case::paused);
    ASSERT_TRUE(paused.partial);
    const std::int64_t saved = paused.pieces.doneBytes();
    EXPECT_GE(saved, size / 4);
    EXPECT_LT(saved, size);
    // Every byte the record counts is in the partial file, and nothing moves while paused.
    const std::size_t requestsBefore = engine.transport->requests.size();
    TestSupport::spinFor(300ms);
    EXPECT_EQ(engine.transport->requests.size(), requestsBefore);
    EXPECT_EQ(engine.download(id).record().pieces, paused.pieces);
    const std::string partial = TestSupport::fileText(paused.partial->path());
    ASSERT_EQ(partial.size(), source.size());
    for (const Piece& piece : paused.pieces) {
        const auto start = static_cast<std::size_t>(piece.start);
        const auto done = static_cast<std::size_t>(piece.done);
        EXPECT_TRUE(partial.compare(start, done, source, start, done) == 0) << "piece at " << piece.start;
    }

    engine.manager->resume(id);
    ASSERT_TRUE(engine.waitUntilDone(id));
    ASSERT_EQ(engine.state(id), Case::finished) << described(engine.download(id).record());
    EXPECT_TRUE(TestSupport::fileText(finalFile(engine, id)) == source)
        << "the downloaded bytes differ from the source";
    ASSERT_GT(engine.transport->requests.size(), requestsBefore);
    for (std::size_t i = requestsBefore; i < engine.transport->requests.size(); ++i) {
        const TransferRequest& request = engine.transport->requests[i];
        EXPECT_EQ(savedBytesAskedAgain(request, paused.pieces, size), 0)
            << request.range().value_or("no range") << " asks for saved bytes again";
    }
}

// The child's half of the next test: it runs only when started by it, with the link and folder in its environment,
// and downloads until it is killed.
TEST(EndToEndChild, DISABLED_DownloadsUntilKilled) {
    const char* url = std::getenv(childURLVariable);
    const char* folder = std::getenv(childFolderVariable);
    if (url == nullptr || folder == nullptr) {
        return;
    }
    RillvaneEngine::Config config;
    config.connections = 2;
    Engine engine(config, 2);
    const auto id = engine.add(url, folder);
    engine.waitUntilDone(id, 120s);
    FAIL() << "the download ended before the child was killed";
}

TEST_F(EndToEndTest, ResumesAfterTheProcessIsKilled) {
    const std::int64_t size = 3 * 1024 * 1024 + 777;
    const std::string source = serve("killed.bin", size, 13);
    const fs::path downloads = folder("Downloads");
    const fs::path list = System::Paths::data() / "downloads.sqlite";
    const fs::path log = home->root() / "child.log";

    char executable[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    ASSERT_GT(length, 0);
    home->setVariable(childURLVariable, server->url("/slow/killed.bin"));
    home->setVariable(childFolderVariable, downloads.string());
    const std::string filter = "--gtest_filter=EndToEndChild.DISABLED_DownloadsUntilKilled";
    const char* argv[] = {executable, filter.c_str(), "--gtest_also_run_disabled_tests", nullptr};
    const std::string logPath = log.string();
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls until exec; the child dies with this process.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        ::execv(executable, const_cast<char* const*>(argv));
        ::_exit(127);
    }

    // The saved record, once a save has counted some progress and while much is still missing.
    auto savedRecord = [&]() -> std::optional<DownloadRecord> {
        try {
            const auto json = TestSupport::readSavedList(list);
            if (json["downloads"].empty()) {
                return std::nullopt;
            }
            return DownloadRecord::fromJson(json["downloads"][0], System::Json::DateCoding::iso8601());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    bool exited = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        auto record = savedRecord();
        if (record && record->pieces.doneBytes() >= smallestPiece) {
            break;
        }
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    if (!exited) {
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    ASSERT_FALSE(exited) << "the child ended by itself:\n" << TestSupport::fileText(log);

    // The list as the killed process left it.
    const auto saved = savedRecord();
    ASSERT_TRUE(saved) << "no saved list with progress:\n" << TestSupport::fileText(log);
    ASSERT_TRUE(saved->partial);
    EXPECT_GE(saved->pieces.doneBytes(), smallestPiece);
    EXPECT_LT(saved->pieces.doneBytes(), size);
    EXPECT_FALSE(fs::exists(downloads / "killed.bin"));

    Engine engine;
    ASSERT_EQ(std::ranges::distance(engine.manager->downloads()), 1);
    const auto id = saved->id;
    ASSERT_TRUE(engine.waitUntilDone(id));
    ASSERT_EQ(engine.state(id), Case::finished) << described(engine.download(id).record());
    EXPECT_EQ(finalFile(engine, id), downloads / "killed.bin");
    EXPECT_EQ(sha256(TestSupport::fileText(finalFile(engine, id))), sha256(source));
    ASSERT_FALSE(engine.transport->requests.empty());
    for (const TransferRequest& request : engine.transport->requests) {
        EXPECT_EQ(savedBytesAskedAgain(request, saved->pieces, size), 0)
            << request.range().value_or("no range") << " asks for saved bytes again";
    }
}

TEST_F(EndToEndTest, FallsBackToOneConnectionWithoutRanges) {
    const std::string source = serve("whole.bin", 2 * 1024 * 1024 + 3, 14);
    Engine engine;
    const auto id = engine.add(server->url("/noranges/whole.bin"), folder("Downloads"));
    ASSERT_TRUE(engine.waitUntilDone(id));

    const DownloadRecord& record = engine.download(id).record();
    ASSERT_EQ(record.state.which(), Case::finished) << described(record);
    EXPECT_FALSE(record.resumable);
    EXPECT_EQ(record.pieces.size(), 1u);
    EXPECT_TRUE(TestSupport::fileText(finalFile(engine, id)) == source)
        << "the downloaded bytes differ from the source";
    EXPECT_EQ(engine.transport->requests.size(), 1u);
    EXPECT_EQ(engine.mostConnections[id], 1);
}

TEST_F(EndToEndTest, VerifiesTheGivenChecksum) {
    const std::string source = serve("checked.bin", 1024 * 1024 + 5, 15);
    struct Example {
        const char* folder;
        std::string digest;
        Case state;
        const char* message;
    };
    const std::vector<Example> examples = {
        {"Matching", sha256(source), Case::finished, nullptr},
        {"Differing", sha256("other bytes"), Case::failed,
         "Its SHA-256 doesn't match the one given, so it may not be the file you meant to get. It's in Differing; "
         "don't open it unless you know why."},
    };
    Engine engine;
    std::vector<std::int64_t> ids;
    for (const Example& example : examples) {
        ids.push_back(engine.add(server->url("/files/checked.bin"), folder(example.folder),
                                 Checksum(Checksum::Algorithm::sha256, example.digest)));
    }
    for (std::size_t i = 0; i < examples.size(); ++i) {
        SCOPED_TRACE(examples[i].folder);
        ASSERT_TRUE(engine.waitUntilDone(ids[i]));
        const DownloadRecord& record = engine.download(ids[i]).record();
        EXPECT_EQ(record.state.which(), examples[i].state);
        if (examples[i].message != nullptr) {
            ASSERT_TRUE(record.state.failureMessage());
            EXPECT_EQ(*record.state.failureMessage(), examples[i].message);
        }
        ASSERT_TRUE(record.checksumResult);
        EXPECT_EQ(record.checksumResult->isMatch(), examples[i].state == Case::finished);
        // Either way the file is in place, whole.
        EXPECT_EQ(finalFile(engine, ids[i]), folder(examples[i].folder) / "checked.bin");
        EXPECT_TRUE(TestSupport::fileText(finalFile(engine, ids[i])) == source);
    }
}

TEST_F(EndToEndTest, HoldsTheSpeedLimitForAllTransfersTogether) {
    const std::int64_t limit = 2'000'000;
    const std::int64_t size = 8'000'000;
    serve("limited-1.bin", size, 16);
    serve("limited-2.bin", size, 17);
    RillvaneEngine::Config config;
    config.speedLimit = limit;
    Engine engine(config);
    const std::vector<std::int64_t> ids = {engine.add(server->url("/files/limited-1.bin"), folder("Downloads")),
                                           engine.add(server->url("/files/limited-2.bin"), folder("Downloads"))};
    auto total = [&] {
        std::int64_t bytes = 0;
        for (auto id : ids) {
            bytes += engine.liveBytes(id);
        }
        return bytes;
    };
    auto downloading = [&] {
        return std::ranges::all_of(ids, [&](auto id) { return engine.state(id) == Case::downloading; });
    };
    ASSERT_TRUE(engine.waitUntil([&] { return downloading() && total() > 0; }));
    // Past the bucket's first burst and the connections' start.
    TestSupport::spinFor(1s);
    const auto firstTime = std::chrono::steady_clock::now();
    const std::int64_t firstBytes = total();
    TestSupport::spinFor(3500ms);
    const std::int64_t lastBytes = total();
    const auto lastTime = std::chrono::steady_clock::now();
    ASSERT_TRUE(downloading()) << "a download ended while the rate was measured";

    const double rate =
        static_cast<double>(lastBytes - firstBytes) / std::chrono::duration<double>(lastTime - firstTime).count();
    EXPECT_NEAR(rate, static_cast<double>(limit), 0.1 * static_cast<double>(limit));
    for (auto id : ids) {
        EXPECT_GE(engine.mostConnections[id], 2);
    }
}

TEST_F(EndToEndTest, DownloadsOverHTTPSWithACertificateTrustedThroughTheEnvironment) {
    if (!server->servesHTTPS()) {
        GTEST_SKIP() << "no openssl to make a certificate";
    }
    const std::string source = serve("secure.bin", 1024 * 1024 + 9, 18);
    home->setVariable("SSL_CERT_DIR", std::nullopt);
    struct Example {
        const char* folder;
        bool trusted;
    };
    for (const Example& example : {Example{"Trusted", true}, Example{"Untrusted", false}}) {
        SCOPED_TRACE(example.folder);
        home->setVariable("SSL_CERT_FILE",
                          example.trusted ? std::optional(server->certificate().string()) : std::nullopt);
        TestSupport::EngineLogCapture log;
        // One attempt: a certificate that is not trusted fails at once instead of being retried.
        Engine engine({}, 4, 0);
        const auto id = engine.add(server->httpsUrl("/files/secure.bin"), folder(example.folder));
        ASSERT_TRUE(engine.waitUntilDone(id));
        const DownloadRecord& record = engine.download(id).record();
        if (example.trusted) {
            ASSERT_EQ(record.state.which(), Case::finished) << described(record);
            EXPECT_TRUE(TestSupport::fileText(finalFile(engine, id)) == source)
                << "the downloaded bytes differ from the source";
        } else {
            EXPECT_EQ(record.state.which(), Case::failed);
            EXPECT_FALSE(record.file);
            EXPECT_FALSE(fs::exists(folder(example.folder) / "secure.bin"));
            // The engine's line names the kind the transport gave the failure.
            EXPECT_TRUE(log.contains("transfers", "download " + std::to_string(id) +
                                                      ", piece 1 failed: The server's certificate isn't trusted, so "
                                                      "nothing was downloaded. (certificate)"))
                << (log.messages("transfers").empty() ? "no line" : log.messages("transfers").back());
        }
    }
}

// What someone else puts at a partial file's name while it downloads or waits is never written, read, moved, marked
// or deleted through: the download fails with a sentence and the file outside the folder stays as it was.
TEST_F(EndToEndTest, APartialFileSwappedUnderTheDownloadIsRefusedAndNothingOutsideIsTouched) {
    const std::int64_t size = 2 * 1024 * 1024;
    serve("swapped.bin", static_cast<std::size_t>(size), 21);
    const fs::path outside = folder("outside");
    fs::create_directories(outside);
    const std::string outsideBytes(510'000, 'o');
    TestSupport::writeText(outside / "victim", outsideBytes);
    struct Example {
        const char* folder;
        bool whilePaused;
        const char* planted; // "link" or "hard link"
        std::optional<Checksum> checksum;
        std::string message;
    };
    const std::vector<Example> examples = {
        {"LinkWhileRunning", false, "link", std::nullopt,
         "Couldn't move the file into place: A link was put in its place."},
        {"LinkWhileRunningChecked", false, "link", Checksum(Checksum::Algorithm::sha256, sha256("x")),
         "Couldn't read the file back to check it: A link was put in its place."},
        {"HardLinkWhilePaused", true, "hard link", std::nullopt,
         "Couldn't open the unfinished file: It has a second name elsewhere, so it isn't this download's own file."},
        {"LinkWhilePaused", true, "link", std::nullopt,
         "Couldn't open the unfinished file: A link was put in its place."},
    };
    for (const Example& example : examples) {
        SCOPED_TRACE(example.folder);
        Engine engine;
        const auto id = engine.add(server->url("/slow/swapped.bin"), folder(example.folder), example.checksum);
        ASSERT_TRUE(engine.waitUntil(
            [&] { return engine.liveBytes(id) >= size / 8 || engine.download(id).record().state.isDone(); }));
        ASSERT_EQ(engine.state(id), Case::downloading);
        if (example.whilePaused) {
            engine.manager->pause(id);
        }
        const auto partial = engine.download(id).record().partial;
        ASSERT_TRUE(partial);
        const fs::path at(partial->path());
        // Swapped in with one rename, as an attacker would, so the name is never missing.
        const fs::path planting = at.string() + ".planted";
        if (std::string(example.planted) == "link") {
            fs::create_symlink(outside / "victim", planting);
        } else {
            fs::create_hard_link(outside / "victim", planting);
        }
        fs::rename(planting, at);
        if (example.whilePaused) {
            engine.manager->resume(id);
        }
        ASSERT_TRUE(engine.waitUntilDone(id));
        const DownloadRecord& record = engine.download(id).record();
        EXPECT_EQ(record.state.which(), Case::failed);
        ASSERT_TRUE(record.state.failureMessage());
        EXPECT_EQ(*record.state.failureMessage(), example.message);
        EXPECT_FALSE(record.file);
        // Nothing took the final name, and the planted entry is still there, not moved.
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder(example.folder) / "swapped.bin")));
        EXPECT_TRUE(fs::exists(fs::symlink_status(at)));
        EXPECT_TRUE(TestSupport::fileText(outside / "victim") == outsideBytes);
        EXPECT_LT(::getxattr((outside / "victim").c_str(), DiskFileStore::originAttribute, nullptr, 0), 0);
    }
}

// The list keeps which file the partial one is, so that a run after a restart never resumes into another file put at
// its name (it starts over beside it, leaving it alone), while a list written before it kept that (no such key)
// still resumes into its own file.
TEST_F(EndToEndTest, AfterARestartOnlyTheDownloadsOwnPartialFileIsResumed) {
    const std::int64_t size = 2 * 1024 * 1024;
    const std::string source = serve("restarted.bin", static_cast<std::size_t>(size), 22);
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "another file put in its place" : "a list without the key");
        const fs::path downloads = folder(replaced ? "Replaced" : "Older");
        std::int64_t id = 0;
        fs::path at;
        {
            Engine engine;
            id = engine.add(server->url("/slow/restarted.bin"), downloads);
            ASSERT_TRUE(engine.waitUntil([&] { return engine.liveBytes(id) >= size / 8; }));
            engine.manager->pause(id);
            const DownloadRecord& record = engine.download(id).record();
            ASSERT_TRUE(record.partial);
            ASSERT_TRUE(record.partialIdentity);
            at = record.partial->path();
        }
        const fs::path list = System::Paths::data() / "downloads.sqlite";
        const std::string planted(static_cast<std::size_t>(size), 'p');
        if (replaced) {
            // The same length, in with one rename, so nothing about the name or size gives it away.
            TestSupport::writeText(at.string() + ".planted", planted);
            fs::rename(at.string() + ".planted", at);
        } else {
            // As an earlier version wrote it, which the next start moves into the database.
            System::Json::Value saved = TestSupport::readSavedList(list);
            for (auto& entry : saved["downloads"]) {
                entry.erase("partialIdentity");
            }
            TestSupport::removeSavedList(list);
            TestSupport::writeText(SQLiteDownloadList::earlierList(list), System::Json::dump(saved));
        }
        Engine engine;
        engine.manager->resume(id);
        ASSERT_TRUE(engine.waitUntilDone(id));
        const DownloadRecord& record = engine.download(id).record();
        if (replaced) {
            // Its own bytes went with its file: it starts over under a fresh name, and the planted file stays.
            ASSERT_EQ(record.state.which(), Case::finished) << described(record);
            EXPECT_TRUE(TestSupport::fileText(finalFile(engine, id)) == source);
            EXPECT_TRUE(TestSupport::fileText(at) == planted);
        } else {
            ASSERT_EQ(record.state.which(), Case::finished) << described(record);
            EXPECT_TRUE(TestSupport::fileText(finalFile(engine, id)) == source);
        }
    }
}

// The real store, with something of another program's put at each partial file's name just before the store makes
// it: after the name was chosen and written in the list.
class PlantingStore final : public RillvaneEngine::FileStore {
public:
    explicit PlantingStore(std::shared_ptr<DiskFileStore> store) : store_(std::move(store)) {}

    bool exists(const System::Url& file) override { return store_->exists(file); }
    void create(
        const System::Url& file, std::optional<std::int64_t> size,
        std::function<void(RillvaneEngine::Result<std::shared_ptr<RillvaneEngine::PieceFile>>)> completion) override {
        fs::create_directories(fs::path(file.path()).parent_path());
        TestSupport::writeText(file.path(), "theirs");
        store_->create(file, size, std::move(completion));
    }
    std::shared_ptr<RillvaneEngine::PieceFile> open(const System::Url& file) override { return store_->open(file); }
    std::shared_ptr<RillvaneEngine::PieceFile>
    reopen(const System::Url& file, const std::optional<RillvaneCore::FileIdentity>& expected) override {
        return store_->reopen(file, expected);
    }
    void remove(const System::Url& file, const std::optional<RillvaneCore::FileIdentity>& expected) override {
        store_->remove(file, expected);
    }
    void availableSpace(const System::Url& folder,
                        std::function<void(std::optional<std::int64_t>)> completion) override {
        store_->availableSpace(folder, std::move(completion));
    }
    void checksum(const System::Url& file, Checksum::Algorithm algorithm,
                  std::function<void(RillvaneEngine::Result<std::string>)> completion) override {
        store_->checksum(file, algorithm, std::move(completion));
    }
    void finish(const System::Url& partial, const std::string& name, const System::Url& folder,
                RillvaneCore::DuplicateNaming naming, const RillvaneEngine::FileOrigin& origin,
                std::function<void(RillvaneEngine::Result<System::Url>)> completion) override {
        store_->finish(partial, name, folder, naming, origin, std::move(completion));
    }

private:
    std::shared_ptr<DiskFileStore> store_;
};

TEST_F(EndToEndTest, AFileThatAppearsAtThePartialNameIsLeftAloneAndTheDownloadTakesTheNextName) {
    const std::string source = serve("planted.bin", 1024 * 1024 + 7, 23);
    Engine engine({}, 4, 8,
                  [](std::shared_ptr<DiskFileStore> files) { return std::make_shared<PlantingStore>(files); });
    const auto id = engine.add(server->url("/files/planted.bin"), folder("Downloads"));
    ASSERT_TRUE(engine.waitUntilDone(id));
    const DownloadRecord& record = engine.download(id).record();
    ASSERT_EQ(record.state.which(), Case::finished) << described(record);
    EXPECT_EQ(finalFile(engine, id), folder("Downloads") / "planted.bin");
    EXPECT_TRUE(TestSupport::fileText(finalFile(engine, id)) == source);
    // What was put at the chosen name is as it was; the download wrote its own file under the next name.
    EXPECT_EQ(TestSupport::fileText(folder("Downloads") / "planted.bin.rillvane"), "theirs");
    EXPECT_FALSE(fs::exists(folder("Downloads") / "planted (1).bin.rillvane"));
}

// A FIFO put at a finished file's name never holds the files thread: checking it fails at once, and the next
// download is checked and moved into place.
TEST_F(EndToEndTest, AFifoAtAFinishedFilesNameNeverHoldsTheNextDownload) {
    const std::string source = serve("fifo.bin", 300'000, 24);
    Engine engine;
    const auto first = engine.add(server->url("/files/fifo.bin"), folder("First"));
    ASSERT_TRUE(engine.waitUntilDone(first));
    ASSERT_EQ(engine.state(first), Case::finished) << described(engine.download(first).record());
    const fs::path finished = finalFile(engine, first);
    fs::remove(finished);
    ASSERT_EQ(::mkfifo(finished.c_str(), 0600), 0);
    engine.manager->setChecksum(first, Checksum(Checksum::Algorithm::sha256, sha256(source)));

    const auto second = engine.add(server->url("/files/fifo.bin"), folder("Second"),
                                   Checksum(Checksum::Algorithm::sha256, sha256(source)));
    ASSERT_TRUE(engine.waitUntilDone(second, 30s));
    EXPECT_EQ(engine.state(second), Case::finished) << described(engine.download(second).record());
    EXPECT_TRUE(TestSupport::fileText(finalFile(engine, second)) == source);
    // The first is still finished, its checksum unchecked.
    EXPECT_EQ(engine.state(first), Case::finished);
    EXPECT_FALSE(engine.download(first).record().checksumResult);
}

} // namespace
} // namespace RillvaneLinux
