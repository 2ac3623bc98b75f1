// Downloads one link into a folder with the engine and the adapters the application uses (libcurl transfers, disk
// files, the JSON download list, the Qt event loop), then prints the wall time. Exits 0 when the file finished.
//
//   download_driver [--connections N] [--speed-limit BYTES_PER_SECOND] [--timeout SECONDS] URL FOLDER
//
// The download list goes to a temporary folder of its own, so the user's list is never touched.

#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneLinux/CurlTransport.h"
#include "RillvaneLinux/DiskFileStore.h"
#include "RillvaneLinux/QtMainQueue.h"
#include "RillvaneLinux/QtScheduler.h"
#include "RillvaneLinux/SQLiteDownloadList.h"
#include "System/Numbers.h"
#include "System/Url.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using RillvaneCore::DownloadRecord;

// Power and notifications are not on the path of the bytes; the driver leaves them out.
class NoPower final : public RillvaneEngine::PowerAssertion {
public:
    void keepAwake(bool) override {}
};

// The driver learns how the download ended from its record once the event loop returns, so these
// calls can stay empty.
class NoNotifier final : public RillvaneEngine::Notifier {
public:
    void finished(const DownloadRecord&) override {}
    void failed(const DownloadRecord&, const std::string&) override {}
    void linkExpired(const DownloadRecord&) override {}
};

// The defaults stand when an option is absent: the engine's own connection count, no speed limit,
// and a time-out of 3600 seconds.
struct Options {
    std::string url;
    fs::path folder;
    int connections = RillvaneEngine::Config{}.connections;
    std::optional<std::int64_t> speedLimit;
    double timeout = 3600;
};

// Returns 2 for main to exit with, which keeps a bad command line apart from a download that did
// not finish (1).
int usage(const char* message) {
    std::cerr << message
              << "\nusage: download_driver [--connections N] [--speed-limit BYTES_PER_SECOND] "
                 "[--timeout SECONDS] URL FOLDER\n";
    return 2;
}

// Options and positional arguments may come in any order, and a repeated option keeps its last
// value. Any bad number, unknown "--" word or positional count other than two gives nullopt.
std::optional<Options> parse(int argc, char** argv) {
    Options options;
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // The text after an option; empty (which reads as no number) when it is missing.
        auto value = [&]() -> std::string_view {
            // Moves the loop's own index, so the loop does not see the option's value again as a
            // positional argument.
            return i + 1 < argc ? std::string_view(argv[++i]) : std::string_view();
        };
        if (argument == "--connections") {
            auto number = System::Numbers::parseInt64(value());
            if (!number || *number < 1 || *number > RillvaneEngine::Config::maxConnections) {
                return std::nullopt;
            }
            options.connections = static_cast<int>(*number);
        } else if (argument == "--speed-limit") {
            auto number = System::Numbers::parseInt64(value());
            if (!number || *number < RillvaneEngine::Config::minimumSpeedLimit) {
                return std::nullopt;
            }
            options.speedLimit = *number;
        } else if (argument == "--timeout") {
            auto number = System::Numbers::parseDouble(value());
            // Written as !(x > 0) so that a NaN is refused too. The upper bound keeps the later
            // conversion to milliseconds at 1e9 or below.
            if (!number || !(*number > 0) || *number > 1e6) {
                return std::nullopt;
            }
            options.timeout = *number;
        } else if (argument.starts_with("--")) {
            return std::nullopt;
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() != 2) {
        return std::nullopt;
    }
    options.url = positional[0];
    // A relative folder is resolved against the working directory here, before a file URL is made
    // from it.
    options.folder = fs::absolute(positional[1]);
    return options;
}

// A folder made for this run and removed with it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "download-driver-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so it needs the string's own
        // writable buffer. If it fails the constructor throws, and the destructor never runs on an
        // empty path.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing out of the destructor.
        fs::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, while the other object might still be
    // using it.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

} // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        return usage("bad arguments");
    }
    const auto url = System::Url::parse(options->url);
    if (!url) {
        return usage("not a link");
    }
    QCoreApplication application(argc, argv);
    // Declared outside the block below, so the folder is removed only after the block's store
    // pointer and manager are gone.
    const TemporaryFolder listFolder;

    // These carry the result out of the block, since the manager and its records end with it.
    std::optional<DownloadRecord> outcome;
    bool timedOut = false;
    double seconds = 0;
    {
        RillvaneLinux::QtMainQueue mainQueue;
        auto scheduler = std::make_shared<RillvaneLinux::QtScheduler>();
        auto transport = std::make_shared<RillvaneLinux::CurlTransport>(mainQueue);
        auto files = std::make_shared<RillvaneLinux::DiskFileStore>(mainQueue);
        auto store = std::make_shared<RillvaneLinux::SQLiteDownloadList>(
            System::Url::file(listFolder.path() / "downloads.sqlite"), mainQueue);
        RillvaneEngine::Config config;
        config.connections = options->connections;
        config.speedLimit = options->speedLimit;
        config.simultaneous = 1;
        config.clamp();
        RillvaneEngine::DownloadManager manager(config, transport, files, scheduler, store, std::make_shared<NoPower>(),
                                                std::make_shared<NoNotifier>());
        std::optional<std::int64_t> id;
        bool quitting = false;
        // Runs on each change and once by hand after the add. While id is empty it does nothing,
        // and quitting keeps later changes from posting a second quit.
        const auto quitWhenDone = [&] {
            const auto* download = id ? manager.download(*id) : nullptr;
            if (download && download->record().state.isDone() && !quitting) {
                quitting = true;
                // Queued, so that it also ends a loop that has not started yet.
                QTimer::singleShot(0, &application, &QCoreApplication::quit);
            }
        };
        const MarblethCore::Subscription changing = manager.onChange(quitWhenDone);
        manager.start();

        const auto started = std::chrono::steady_clock::now();
        id = manager.add(*url, System::Url::file(options->folder, true)).id();
        // A change announced during add() finds id still empty and is passed over, so a download
        // already done by then is caught here.
        quitWhenDone();
        // Fractions of a second count down to the millisecond: 0.5 becomes 500.
        QTimer::singleShot(std::chrono::milliseconds(static_cast<std::int64_t>(options->timeout * 1000)), &application,
                           [&] {
                               timedOut = true;
                               QCoreApplication::quit();
                           });
        QCoreApplication::exec();
        // Taken before stop(), so the wall time covers the add and the event loop but not the
        // shutdown.
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Copied before stop(), so the state reported is the one the loop ended with, also after a
        // time-out.
        outcome = manager.download(*id)->record();
        manager.stop();
    }

    const DownloadRecord& record = *outcome;
    const auto state = record.state.which();
    // The loop quits on isDone(), but only the finished state counts as success. It is tested
    // without timedOut, so a file that finished just as the time ran out still exits 0.
    const bool finished = state == RillvaneCore::DownloadState::Case::finished;
    std::printf("wall %.3f s\n", seconds);
    if (finished) {
        const double bytes = static_cast<double>(record.size.value_or(0));
        // MB means a million bytes: 50,000,000 bytes in 4 s print as 12.5 MB/s. An unknown size
        // prints as 0 bytes, and the test on seconds avoids dividing by zero.
        std::printf("file %s\nbytes %.0f\nrate %.1f MB/s\n", record.file ? record.file->path().c_str() : "?", bytes,
                    seconds > 0 ? bytes / seconds / 1e6 : 0.0);
        return 0;
    }
    // Without a failure message the state's name is printed instead, with what ended the wait.
    if (const std::string* message = record.state.failureMessage()) {
        std::printf("failed: %s\n", message->c_str());
    } else {
        std::printf("%s after %s\n", std::string(RillvaneCore::DownloadState::name(state)).c_str(),
                    timedOut ? "the time-out" : "the event loop ended");
    }
    return 1;
}
