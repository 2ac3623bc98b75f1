// A full disk: downloads that pass the free-space check of the probe and then run out of room while their bytes
// arrive, and downloads admitted together that each fit alone but not all at once. The disk is a small tmpfs where
// this machine lets us mount one, and always also a preloaded library that makes writes in the download folder fail
// with ENOSPC past a budget (and reports what is left of it as the free space). A download the full disk stops fails
// at once with the not-enough-space sentence, its progress counts only bytes really in the partial file, and once the
// space is freed a resume finishes with the server's bytes.

#include "Drill.h"
#include "RillvaneSettings/Settings.h"
#include "System/ByteCount.h"
#include "support/FaultServer.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace Drills {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t MiB = 1024 * 1024;

// What the log shows when a write finds the disk full, and how the sentence of a download it stopped begins and
// ends (the amounts between are the engine's to work out).
const std::string noSpace = "Couldn't write to the file: No space left on device";
const std::string notEnough = "Not enough space: ";
const std::string inFolder = " free in downloads.";

// Opens once; every answer's body waits for it. Opened on destruction so that no handler outlives its server.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool waitOpen(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Serves files by path, with byte ranges (and Accept-Ranges) or, for `noLength` files, as one body without a
// length that ends when the connection closes. Heads go out at once, bodies once the gate opens.
class FileServer {
public:
    struct Served {
        std::string bytes;
        bool noLength = false;
    };

    explicit FileServer(std::map<std::string, Served> files)
        : files_(std::move(files)), server_([this](TestSupport::FaultServer::Connection& c) { serve(c); }) {}
    ~FileServer() { gate.open(); }

    std::string url(const std::string& path) const { return server_.url(path); }

    Gate gate;

private:
    static std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> rangeOf(const std::string& head) {
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::size_t at = lower.find("\r\nrange: bytes=");
        if (at == std::string::npos) {
            return std::nullopt;
        }
        const char* text = head.c_str() + at + 15;
        char* end = nullptr;
        const std::int64_t first = std::strtoll(text, &end, 10);
        if (*end != '-') {
            return std::nullopt;
        }
        ++end;
        if (*end >= '0' && *end <= '9') {
            return std::pair{first, std::optional<std::int64_t>(std::strtoll(end, nullptr, 10))};
        }
        return std::pair{first, std::optional<std::int64_t>()};
    }

    void serve(TestSupport::FaultServer::Connection& connection) {
        const std::string& head = connection.head();
        const std::size_t start = head.find(' ');
        const std::size_t stop = head.find(' ', start + 1);
        const auto found = files_.find(head.substr(start + 1, stop - start - 1));
        if (found == files_.end()) {
            connection.send(TestSupport::FaultServer::answer("404 Not Found", "", ""));
            return;
        }
        const Served& file = found->second;
        const auto total = static_cast<std::int64_t>(file.bytes.size());
        std::int64_t first = 0;
        std::int64_t last = total - 1;
        std::string answer;
        const auto range = file.noLength ? std::nullopt : rangeOf(head);
        if (file.noLength) {
            answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
        } else if (range) {
            first = range->first;
            last = std::min(range->second.value_or(total - 1), total - 1);
            if (first > last) {
                connection.send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                std::to_string(total) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            answer = "HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
                     std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total) +
                     "\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\nConnection: close\r\n\r\n";
        } else {
            answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n"
                     "Content-Length: " +
                     std::to_string(total) + "\r\nConnection: close\r\n\r\n";
        }
        if (!connection.send(answer) || !gate.waitOpen(60s)) {
            return;
        }
        constexpr std::int64_t chunk = 64 * 1024;
        for (std::int64_t at = first; at <= last; at += chunk) {
            const std::int64_t length = std::min(chunk, last + 1 - at);
            if (!connection.send(std::string_view(file.bytes)
                                     .substr(static_cast<std::size_t>(at), static_cast<std::size_t>(length)))) {
                return;
            }
        }
    }

    const std::map<std::string, Served> files_;
    TestSupport::FaultServer server_;
};

// The folder the downloads go to, on a tmpfs of the given size when `mount` (unmounted on destruction, lazily
// while something still holds it), else on the ordinary disk.
class Volume {
public:
    Volume(const fs::path& root, std::int64_t bytes, bool mount) : root_(root) {
        fs::create_directories(root_);
        if (mount) {
            privateMounts();
            const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
            if (::mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
                mounted_ = true;
            } else {
                error_ = errno;
            }
        }
        fs::create_directories(folder());
    }
    ~Volume() {
        if (mounted_ && ::umount2(root_.c_str(), 0) != 0) {
            ::umount2(root_.c_str(), MNT_DETACH);
        }
    }
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    bool mounted() const { return mounted_; }
    int error() const { return error_; }
    fs::path folder() const { return root_ / "downloads"; }
    // Beside the download folder on the same volume, so the download folder holds only downloads.
    fs::path filler() const { return root_ / "filler"; }

private:
    // Moves this thread, and the application it starts, into a mount namespace of its own whose mounts do not
    // reach the machine's, so that even a crashed drill leaves no mount behind. Where that is not allowed the
    // mount happens in the shared namespace and only the destructor takes it away.
    static void privateMounts() {
        static const bool done =
            ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        (void)done;
    }

    fs::path root_;
    bool mounted_ = false;
    int error_ = 0;
};

std::string randomBytes(std::mt19937& random, std::int64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

// What becomes of one download of a case while the disk is full.
enum class Outcome {
    finished, // it fits
    full,     // the disk runs full while it downloads
    refused,  // the probe finds too little free space (what running downloads will still write counted)
};

struct DiskCase {
    std::string label;
    std::vector<std::int64_t> sizes; // one download each, all at once
    std::vector<Outcome> outcomes;   // one for each
    bool noLength = false;           // the server sends no Content-Length and no ranges
    std::int64_t volume = 0;         // the tmpfs size
    std::int64_t filler = 0;         // what the filler takes on the tmpfs
    bool fillAfterProbe = false;     // the filler is written once every probe was answered
    std::int64_t budget = 0;         // what the preloaded library lets through while the filler is there
};

std::vector<DiskCase> diskCases() {
    return {
        {"three downloads that each fit but not together",
         {3 * MiB / 2, 3 * MiB / 2, 3 * MiB / 2},
         {Outcome::finished, Outcome::finished, Outcome::refused},
         false,
         11 * MiB / 2,
         3 * MiB / 2,
         false,
         4 * MiB},
        {"a server that sends no length", {3 * MiB}, {Outcome::full}, true, 4 * MiB, 2 * MiB, false, 2 * MiB},
        {"a disk that fills after the probe",
         {3 * MiB},
         {Outcome::full},
         false,
         4 * MiB,
         5 * MiB / 2,
         true,
         3 * MiB / 2},
        {"a file bigger than the free space", {3 * MiB}, {Outcome::refused}, false, 4 * MiB, 2 * MiB, false, 2 * MiB},
    };
}

enum class Disk { tmpfs, preload };

struct Figures {
    int cases = 0;
    int downloads = 0;
    int stoppedFull = 0;
    std::int64_t counted = 0;
    std::int64_t allocated = 0;
    std::int64_t room = 0;
    int overcounted = 0;
    int refusedAtProbe = 0;
    int finishedRight = 0;
};

class DiskDrill : public Drill {
protected:
    // One case with its own application, volume and server.
    void run(const DiskCase& diskCase, Disk disk, std::uint32_t seed, Figures& figures) {
        SCOPED_TRACE(diskCase.label);
        ++figures.cases;
        Volume volume(home.root() / ("disk-" + std::to_string(&diskCase - &cases_[0])), diskCase.volume,
                      disk == Disk::tmpfs);
        if (disk == Disk::tmpfs) {
            ASSERT_TRUE(volume.mounted()) << std::strerror(volume.error());
        }
        const auto writeFiller = [&] {
            std::mt19937 random(seed);
            // On tmpfs the filler really takes the room; the preloaded library only asks whether it is there.
            std::ofstream(volume.filler(), std::ios::binary)
                << randomBytes(random, disk == Disk::tmpfs ? diskCase.filler : 1);
            ASSERT_TRUE(fs::exists(volume.filler()));
        };

        std::mt19937 random(seed);
        std::map<std::string, FileServer::Served> served;
        std::vector<std::string> sources;
        for (std::size_t i = 0; i < diskCase.sizes.size(); ++i) {
            sources.push_back(randomBytes(random, diskCase.sizes[i]));
            served["/file" + std::to_string(i) + ".bin"] = {sources.back(), diskCase.noLength};
        }
        FileServer server(served);
        if (!diskCase.fillAfterProbe) {
            writeFiller();
        }

        {
            // Detailed logging keeps the transfers' failures in the log the tool prints.
            System::Defaults defaults(defaultsFile());
            RillvaneSettings::Settings settings{RillvaneSettings::Settings::defaultsKey, defaults};
            settings.change([](RillvaneEngine::Config& config) { config.detailedLogging = true; });
        }
        std::map<std::string, std::string> environment;
        if (disk == Disk::preload) {
#ifdef DRILL_PRELOAD
            const std::string asan = asanRuntime();
            environment["LD_PRELOAD"] = (asan.empty() ? "" : asan + ":") + DRILL_PRELOAD;
#endif
            environment["DRILL_FULL_FOLDER"] = volume.folder().string();
            environment["DRILL_FULL_FILLER"] = volume.filler().string();
            environment["DRILL_FULL_BYTES"] = std::to_string(diskCase.budget);
        }
        AppProcess app(logFile("app-" + std::to_string(&diskCase - &cases_[0])), {}, environment);
        ASSERT_TRUE(app.waitUntilServing()) << app.output();

        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const ToolRun added = tool({"add", server.url("/file" + std::to_string(i) + ".bin"), "--to",
                                        volume.folder().string(), "--sha256", sha256(sources[i])});
            ASSERT_EQ(added.status, 0) << added.out << added.err;
            ASSERT_TRUE(added.out.starts_with("Added download ")) << added.out;
            ids.push_back(std::stoll(added.out.substr(15)));
        }
        figures.downloads += static_cast<int>(ids.size());

        const auto states = [&] {
            std::vector<std::string> found;
            for (std::int64_t id : ids) {
                found.push_back(state(id));
            }
            return found;
        };
        // Every probe answered: those that fit passed the free-space check and their bodies wait at the server;
        // those that don't are refused, what the others will still write counted, and nothing of theirs is made.
        const auto settledAs = [&](const std::function<std::string(Outcome)>& wanted) {
            const auto now = states();
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (now[i] != wanted(diskCase.outcomes[i])) {
                    return false;
                }
            }
            return true;
        };
        const bool allStarted = waitUntil(
            [&] { return settledAs([](Outcome o) { return o == Outcome::refused ? "failed" : "downloading"; }); }, 30s);
        ASSERT_TRUE(allStarted) << testing::PrintToString(states()) << "\n" << listed()->dump(2);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (diskCase.outcomes[i] != Outcome::refused) {
                continue;
            }
            SCOPED_TRACE("download " + std::to_string(ids[i]));
            const std::string reason = entry(ids[i]).value("reason", "");
            const std::string needs =
                notEnough + "it needs " + System::ByteCount::file(diskCase.sizes[i]) + ", and there's ";
            EXPECT_TRUE(reason.starts_with(needs) && reason.ends_with(" free.")) << reason;
            const std::string name = "file" + std::to_string(i) + ".bin";
            EXPECT_FALSE(fs::exists(volume.folder() / (name + ".rillvane")));
            ++figures.refusedAtProbe;
        }
        if (diskCase.fillAfterProbe) {
            writeFiller();
        }
        server.gate.open();

        // The disk runs full: each download it stops fails at once with the sentence (no retries), the others finish.
        const bool full = waitUntil(
            [&] { return settledAs([](Outcome o) { return o == Outcome::finished ? "finished" : "failed"; }); }, 45s);
        ASSERT_TRUE(full) << testing::PrintToString(states()) << "\n" << tool({"log"}).out;

        // What the list counts is in the partial file, byte for byte, and no more than the disk took.
        std::int64_t counted = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (diskCase.outcomes[i] != Outcome::full) {
                continue;
            }
            SCOPED_TRACE("download " + std::to_string(ids[i]));
            const System::Json::Value item = entry(ids[i]);
            ++figures.stoppedFull;
            const std::string reason = item.value("reason", "");
            const std::string needs = diskCase.noLength ? notEnough + "there's " : notEnough + "it needs ";
            EXPECT_TRUE(reason.starts_with(needs) && reason.ends_with(inFolder)) << reason;
            const std::string logged = tool({"log"}).out;
            EXPECT_NE(logged.find(noSpace), std::string::npos) << logged;
            EXPECT_EQ(logged.find("tries again"), std::string::npos) << "no retries under a full disk";
            // The saved record, once it shows the failure: its pieces say which bytes are in.
            System::Json::Value record;
            const bool saved = waitUntil(
                [&] {
                    try {
                        const System::Json::Value list = savedList();
                        for (const auto& candidate : list.at("downloads")) {
                            if (candidate.value("id", std::int64_t{-1}) == ids[i] &&
                                candidate.at("state").contains("failed")) {
                                record = candidate;
                                return true;
                            }
                        }
                    } catch (const std::exception&) {
                    }
                    return false;
                },
                10s);
            ASSERT_TRUE(saved) << savedList().dump();
            const std::int64_t downloaded = item.value("downloaded", std::int64_t{-1});
            std::int64_t savedDone = 0;
            const fs::path partial = volume.folder() / (record.value("name", "") + ".rillvane");
            const std::string inFile = fileText(partial);
            for (const auto& piece : record.at("pieces")) {
                const std::int64_t start = piece.at("start").get<std::int64_t>();
                const std::int64_t done = piece.at("done").get<std::int64_t>();
                savedDone += done;
                const bool right =
                    start + done <= static_cast<std::int64_t>(inFile.size()) &&
                    inFile.compare(static_cast<std::size_t>(start), static_cast<std::size_t>(done), sources[i],
                                   static_cast<std::size_t>(start), static_cast<std::size_t>(done)) == 0;
                if (!right) {
                    ++figures.overcounted;
                }
                EXPECT_TRUE(right) << "piece at " << start << " counts " << done << " bytes that are not in "
                                   << partial;
            }
            // The list never counts more than the engine does; it keeps less when the file's last sync failed (bytes
            // a stopping transfer handed the file found no room either), so that it counts only what is on disk.
            EXPECT_LE(savedDone, downloaded) << item.dump(2);
            // Whatever was written took blocks; a count beyond them counts bytes that never reached the disk.
            struct stat info {};
            if (::stat(partial.c_str(), &info) != 0) {
                EXPECT_EQ(savedDone, 0) << partial << " is missing";
            } else {
                const std::int64_t allocated = static_cast<std::int64_t>(info.st_blocks) * 512;
                EXPECT_LE(savedDone, allocated) << partial;
                figures.allocated += allocated;
            }
            EXPECT_LT(savedDone, static_cast<std::int64_t>(sources[i].size()));
            counted += savedDone;
        }
        const std::int64_t room = disk == Disk::tmpfs ? diskCase.volume - diskCase.filler : diskCase.budget;
        EXPECT_LE(counted, room);
        figures.counted += counted;
        figures.room += room;

        // Room again: resumed, every download finishes with the server's bytes.
        fs::remove(volume.filler());
        for (std::int64_t id : ids) {
            // One the full disk never stopped carries on by itself, and resume says there's nothing to resume.
            const ToolRun resumed = tool({"resume", std::to_string(id)});
            if (resumed.status != 0) {
                EXPECT_NE(resumed.err.find(": there's nothing to resume."), std::string::npos) << resumed.err;
            }
        }
        const bool finished = waitUntil(
            [&] {
                const auto now = states();
                return std::all_of(now.begin(), now.end(), [](const std::string& s) { return s == "finished"; });
            },
            45s);
        ASSERT_TRUE(finished) << testing::PrintToString(states()) << "\n" << listed()->dump(2);
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const System::Json::Value item = entry(ids[i]);
            EXPECT_EQ(item.value("checksumMatches", false), true) << item.dump(2);
            const fs::path file = item.value("file", "");
            EXPECT_EQ(file.parent_path(), volume.folder());
            const std::string bytes = fileText(file);
            EXPECT_EQ(sha256(bytes), sha256(sources[i])) << file;
            if (sha256(bytes) == sha256(sources[i])) {
                ++figures.finishedRight;
            }
            expected.push_back(file.filename().string());
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(filesIn(volume.folder()), expected) << "no partial file may stay";

        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
        EXPECT_NO_THROW(savedList());
        // The next case starts from an empty list.
        TestSupport::removeSavedList(databaseFile());
    }

    void runAll(Disk disk, const char* name) {
        const std::uint32_t seed = drillSeed();
        SCOPED_TRACE("seed " + std::to_string(seed));
        Figures figures;
        for (const DiskCase& diskCase : cases_) {
            run(diskCase, disk, seed, figures);
            if (HasFatalFailure()) {
                break;
            }
        }
        std::cout << "drill figures: " << name << ", " << figures.cases << " cases, " << figures.downloads
                  << " downloads, " << figures.stoppedFull << " stopped by the full disk with \"" << notEnough
                  << "...\", " << figures.counted << " bytes counted, " << figures.allocated
                  << " in the partial files, " << figures.room << " the disk had room for, " << figures.overcounted
                  << " pieces counting unwritten bytes, " << figures.refusedAtProbe
                  << " refused at the probe with \"Not enough space: ...\" (the others' claims counted), "
                  << figures.finishedRight << " finished with the right SHA-256 after a resume" << std::endl;
    }

    const std::vector<DiskCase> cases_ = diskCases();
};

TEST_F(DiskDrill, ASmallTmpfsRunsFullWhileDownloading) {
    {
        Volume probe(home.root() / "mount-probe", MiB, true);
        if (!probe.mounted()) {
            GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(probe.error());
        }
    }
    runAll(Disk::tmpfs, "tmpfs");
}

TEST_F(DiskDrill, WritesFailWithNoSpaceThroughAPreloadedLibrary) {
#ifndef DRILL_PRELOAD
    GTEST_SKIP() << "the preloaded library was not built";
#endif
    runAll(Disk::preload, "preloaded ENOSPC");
}

} // namespace
} // namespace Drills
