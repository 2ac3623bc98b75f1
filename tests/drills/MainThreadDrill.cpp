// The main thread never waits for the disk: the running application is traced with strace through a download, a
// pause, a resume, an add and two finishes, and the main thread must not have made a single sync call (fsync,
// fdatasync, sync_file_range, msync, sync, syncfs) nor written to a regular file. Its sockets (the journal, the
// control socket), pipes and event descriptors are fine, and so are its standard output and error, which this test
// points at a file of its own. Structural, not timed: it holds however slow the disk or the machine is.

#include "Drill.h"
#include "Strace.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace Drills {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t slowRate = 256 * 1024;

// Whether a tracer is attached to the thread.
bool traced(pid_t process, pid_t thread) {
    std::ifstream status("/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("TracerPid:")) {
            return std::stol(line.substr(10)) != 0;
        }
    }
    return false;
}

// What the trace shows of each thread: the sync calls and the writes to regular files, as trace lines.
struct Findings {
    std::map<pid_t, std::vector<std::string>> syncs;
    std::map<pid_t, std::vector<std::string>> fileWrites;
    std::size_t lines = 0;
};

Findings read(const fs::path& trace) {
    // "TID name(FD<path>, ..." as strace -f -y writes each call (an unfinished one too).
    static const std::regex call(R"(^(\d+)\s+([a-z_0-9]+)\((\d+)?(<([^>]*)>)?)");
    Findings found;
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch parts;
        if (!std::regex_search(line, parts, call)) {
            continue;
        }
        ++found.lines;
        const pid_t tid = static_cast<pid_t>(std::stol(parts[1]));
        const std::string name = parts[2];
        if (name.find("sync") != std::string::npos) {
            found.syncs[tid].push_back(line);
            continue;
        }
        const std::string fd = parts[3];
        const std::string path = parts[5];
        // Standard output and error are where this test sends them; the rest must be a socket, a pipe, an event
        // descriptor or a device, never a file on disk.
        const bool standard = fd == "1" || fd == "2";
        // Kernel files are no disk either: naming a new thread writes its /proc/…/comm.
        const bool file = path.starts_with("/") && !path.starts_with("/dev/") && !path.starts_with("/memfd:") &&
                          !path.starts_with("/proc/") && !path.starts_with("/sys/");
        if (file && !standard) {
            found.fileWrites[tid].push_back(line);
        }
    }
    return found;
}

std::size_t count(const std::map<pid_t, std::vector<std::string>>& calls) {
    std::size_t total = 0;
    for (const auto& [tid, lines] : calls) {
        total += lines.size();
    }
    return total;
}

class MainThreadDrill : public Drill {};

TEST_F(MainThreadDrill, TheMainThreadNeitherSyncsNorWritesAFile) {
    if (!TestSupport::Nginx::installed()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    if (!Strace::installed()) {
        GTEST_SKIP() << "strace is not installed (scripts/setup.sh installs it)";
    }
    TestSupport::Nginx nginx(slowRate);
    const std::string slow = TestSupport::patternBytes(3 * 1024 * 1024, 11);
    const std::string quick = TestSupport::patternBytes(300 * 1024, 12);
    nginx.addFile("slow.bin", slow);
    nginx.addFile("quick.bin", quick);

    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    const fs::path trace = work / "strace.txt";
    Strace strace(app.pid(), trace,
                  {"-s", "0", "-y", "-e",
                   "trace=fsync,fdatasync,sync_file_range,msync,sync,syncfs,write,pwrite64,writev,pwritev,pwritev2"});
    ASSERT_TRUE(waitUntil([&] { return traced(app.pid(), app.pid()); }, 20s))
        << "strace could not attach (is ptrace allowed here?)";

    const ToolRun first =
        tool({"add", nginx.url("/slow/slow.bin"), "--to", downloads.string(), "--sha256", sha256(slow)});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(waitForState(1, "downloading")) << entry(1).dump();
    ASSERT_TRUE(waitUntil([&] { return entry(1).value("downloaded", std::int64_t{0}) > 0; }, 60s));
    ASSERT_EQ(tool({"pause", "1"}).status, 0);
    ASSERT_TRUE(waitForState(1, "paused")) << entry(1).dump();
    const std::int64_t kept = entry(1).value("downloaded", std::int64_t{0});
    ASSERT_EQ(tool({"resume", "1"}).status, 0);
    const ToolRun second = tool({"add", nginx.url("/files/quick.bin"), "--to", downloads.string()});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(waitForState(2, "finished", 120s)) << entry(2).dump();
    EXPECT_TRUE(waitForState(1, "finished", 180s)) << entry(1).dump();
    EXPECT_EQ(entry(1).value("checksumMatches", false), true) << entry(1).dump();

    strace.stop();
    ASSERT_TRUE(std::filesystem::exists(trace)) << "strace wrote no trace";
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(30s), 0) << app.output();
    EXPECT_EQ(sha256(fileText(downloads / "slow.bin")), sha256(slow));
    EXPECT_EQ(sha256(fileText(downloads / "quick.bin")), sha256(quick));

    const Findings found = read(trace);
    const pid_t main = app.pid();
    std::ostringstream offending;
    for (const auto* calls : {&found.syncs, &found.fileWrites}) {
        if (auto at = calls->find(main); at != calls->end()) {
            for (const auto& line : at->second) {
                offending << "\n  " << line;
            }
        }
    }
    EXPECT_TRUE(offending.str().empty()) << "the main thread waited for the disk:" << offending.str();
    // The trace saw the other threads do what the main thread must not: it was really watching.
    EXPECT_GT(count(found.syncs), 0u) << "no sync call traced at all";
    EXPECT_GT(count(found.fileWrites), 0u) << "no write to a file traced at all";

    std::set<pid_t> threads;
    for (const auto* calls : {&found.syncs, &found.fileWrites}) {
        for (const auto& [tid, lines] : *calls) {
            threads.insert(tid);
        }
    }
    std::cout << "drill figures: " << found.lines << " calls traced, " << count(found.syncs) << " syncs and "
              << count(found.fileWrites) << " file writes on " << threads.size() << " threads, "
              << (threads.contains(main) ? "SOME" : "none") << " on the main thread; the pause kept " << kept
              << " bytes" << std::endl;
}

} // namespace
} // namespace Drills
