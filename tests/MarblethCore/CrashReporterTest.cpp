/*
 * Crashes child processes on purpose and checks the report that the installed handler leaves
 * behind. `crashInChild` forks; the child installs the reporter in `runChild` and calls one of the
 * crashing functions, while the parent waits and gets the signal that ended it. The tests then
 * read the files in `folder` directly or through `CrashReport`, which shows that the reports
 * written can be read back. The application identity is global and is set before the fork, so the
 * child inherits it.
 */
#include "MarblethCore/CrashReporter.h"

#include "MarblethCore/CrashReport.h"
#include "support/FileText.h"
#include "support/TempHome.h"

#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The crashing functions are outside the anonymous namespace and not inlined, so that their names are exported
// (the build links with -rdynamic) and appear in the report's frames.
extern "C" __attribute__((noinline)) void crashReporterTestWriteToProtectedPage() {
    // The page is mapped but allows no access, so the write fails with SEGV_ACCERR, the code the
    // test expects; an unmapped address would give SEGV_MAPERR.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

extern "C" __attribute__((noinline)) void crashReporterTestThrowUncaught() {
    throw std::runtime_error("the disk is full");
}

extern "C" __attribute__((noinline)) void crashReporterTestNoteAndAbort() {
    // The text holds what JSON cannot take as it is: a byte that is not valid UTF-8, quotes, a
    // line feed and a tab. The trailing spaces show whether the file keeps what the summary trims.
    MarblethCore::CrashReporter::noteFatalMessage("bad \xff byte, \"quoted\"\n\tnext line  ");
    std::abort();
}

extern "C" __attribute__((noinline)) void crashReporterTestRaiseIllegalInstruction() {
    ::raise(SIGILL);
    asm volatile("" ::: "memory"); // no tail call: this frame stays on the stack
}

// Recurses until the stack runs out; the handler then runs on its own stack.
extern "C" __attribute__((noinline)) unsigned crashReporterTestRecurse(unsigned depth) {
    // The volatile array makes each call use at least 512 bytes of stack and cannot be optimised
    // away.
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    frame[1] = 0;
    // Started at 1, the recursion would end when `depth` wraps to 0. At 512 bytes a call that
    // takes about 2 TB of stack, so the overflow comes first. The result is used after the call,
    // which rules out a tail call that would reuse the frame.
    if (depth != 0) {
        frame[1] = static_cast<char>(crashReporterTestRecurse(depth + 1));
    }
    return static_cast<unsigned>(frame[0] + frame[1]);
}

namespace {

namespace fs = std::filesystem;
using MarblethCore::AppIdentity;
using nlohmann::json;

using TestSupport::lines;

// Sets the global identity for the length of one test and offers the fork helper. `saved` is
// initialised before the constructor's body replaces the identity, so the destructor puts the
// earlier one back.
class CrashReporterTest : public testing::Test {
protected:
    TestSupport::TempHome temp;
    fs::path folder = temp.root() / "DiagnosticReports";
    AppIdentity app{"Rillvane", "quay.talvo.rillvane", ""};
    AppIdentity saved = AppIdentity::current();

    CrashReporterTest() { AppIdentity::current() = app; }
    ~CrashReporterTest() override { AppIdentity::current() = saved; }

    // The child's whole life: nothing may return or throw into the test runner, which would go on with the other
    // tests; an exception ends in std::terminate here.
    [[noreturn]] void runChild(const std::function<void()>& crash) noexcept {
        ::alarm(60);
        ::prctl(PR_SET_NAME, "crash test", 0, 0, 0);
        // AddressSanitizer gives the main thread a signal stack of its own: take it away, so that a stack overflow
        // is reported only if the reporter sets up its own.
        stack_t none{};
        none.ss_flags = SS_DISABLE;
        ::sigaltstack(&none, nullptr);
        // Installed in the child, after the sanitizers' own handlers, so that it replaces them.
        MarblethCore::CrashReporter::install(folder);
        // If this returns, the exit below ends the child without running exit handlers or flushing
        // output buffers copied from the parent. The parent then sees -101 instead of a signal.
        crash();
        ::_exit(101);
    }

    // Runs `crash` in a child process that has the reporter installed; returns the signal the child died of.
    int crashInChild(const std::function<void()>& crash) {
        // The child gets a copy of the parent's memory, so `crash` may capture the test's
        // variables by reference.
        pid_t child = ::fork();
        if (child == 0) {
            runChild(crash);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child) {
            return -1;
        }
        // Exit codes are negated so that they cannot be mistaken for a signal: death by SIGSEGV
        // gives 11, a return from `crash` gives -101.
        return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
    }

    // Lists whatever is in the folder, so a leftover file of any kind would upset the counts in
    // the tests. Throws if the folder is missing, which fails the test. Sorted because a directory
    // is read in no fixed order.
    std::vector<fs::path> reports() {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(CrashReporterTest, RealFaultIsReportedAndSummarised) {
    // Taken before the crash, so that the report's modification time cannot be earlier than the
    // limit given to `latest`.
    System::Date before = System::Dates::now();
    ASSERT_EQ(crashInChild(crashReporterTestWriteToProtectedPage), SIGSEGV);

    std::vector<fs::path> files = reports();
    ASSERT_EQ(files.size(), 1u);
    std::string name = files[0].filename().string();
    // "Rillvane-2025-03-14-102231.ips"
    EXPECT_EQ(name.size(), std::string("Rillvane-2025-03-14-102231.ips").size()) << name;
    EXPECT_TRUE(name.starts_with("Rillvane-20") && name.ends_with(".ips")) << name;
    // Readable and writable for the owner alone.
    EXPECT_EQ(fs::status(files[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // Two lines, each a JSON object.
    std::vector<std::string> raw = lines(TestSupport::fileText(files[0]));
    ASSERT_EQ(raw.size(), 2u);
    json header = json::parse(raw[0]);
    json body = json::parse(raw[1]);
    EXPECT_EQ(header["app_name"], "Rillvane");
    EXPECT_EQ(header["bundleID"], "quay.talvo.rillvane");
    EXPECT_EQ(header["app_version"], app.version());
    EXPECT_TRUE(body["usedImages"].is_array() && !body["usedImages"].empty());

    auto summary = MarblethCore::CrashReport::latest(before, app, folder, temp.home().string());
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->url, files[0]);
    std::vector<std::string> text = lines(summary->text);
    // Guards the indexes up to 5 used below: three header lines, the empty line, the heading and
    // at least one frame.
    ASSERT_GE(text.size(), 6u) << summary->text;
    EXPECT_TRUE(text[0].starts_with("Rillvane " + app.version() + " (")) << text[0];
    EXPECT_NE(text[0].find(") crashed at 20"), std::string::npos) << text[0];
    EXPECT_TRUE(text[0].ends_with(" +0000")) << text[0];
    EXPECT_NE(text[1].find("Linux"), std::string::npos) << text[1];
    EXPECT_TRUE(text[2].starts_with("Segmentation fault (SIGSEGV), SEGV_ACCERR at 0x")) << text[2];
    EXPECT_EQ(text[3], "");
    // The name set with `prctl` in `runChild` takes the place of the queue name.
    EXPECT_EQ(text[4], "Thread 0 crashed (crash test):");
    // The crashed frame comes first: the handler's own frames are left out.
    EXPECT_TRUE(text[5].starts_with("0   MarblethCoreTests        crashReporterTestWriteToProtectedPage + "))
        << summary->text;
    // The child was forked inside the running test, so its stack must lead from the crash all the
    // way back to the runner's `main`.
    EXPECT_NE(summary->text.find(" main + "), std::string::npos) << summary->text;
}

// The exception meets the noexcept `runChild`, so `std::terminate` ends the child with SIGABRT.
// Its type and text must arrive as the message line after the exception line.
TEST_F(CrashReporterTest, UncaughtExceptionLeavesItsMessage) {
    ASSERT_EQ(crashInChild(crashReporterTestThrowUncaught), SIGABRT);
    auto summary = MarblethCore::CrashReport::latest(System::Date::min(), app, folder, temp.home().string());
    ASSERT_TRUE(summary);
    std::vector<std::string> text = lines(summary->text);
    ASSERT_GE(text.size(), 4u) << summary->text;
    EXPECT_TRUE(text[2].starts_with("Aborted (SIGABRT), ")) << text[2];
    EXPECT_EQ(text[3], "  terminating due to uncaught exception of type std::runtime_error: the disk is full");
    EXPECT_NE(summary->text.find("crashReporterTestThrowUncaught"), std::string::npos) << summary->text;
}

TEST_F(CrashReporterTest, NotedMessageIsWrittenAsValidJson) {
    ASSERT_EQ(crashInChild(crashReporterTestNoteAndAbort), SIGABRT);
    std::vector<fs::path> files = reports();
    ASSERT_EQ(files.size(), 1u);
    // The body is a single line, so the line feed in the message must have been escaped; otherwise
    // this would parse half an object.
    json body = json::parse(lines(TestSupport::fileText(files[0])).at(1));
    // The file keeps the message whole, trailing spaces included, with the invalid byte replaced
    // by U+FFFD. The summary below trims the end but keeps the inner line feed and tab.
    EXPECT_EQ(body["asi"]["Rillvane"], json::array({"bad \xEF\xBF\xBD byte, \"quoted\"\n\tnext line  "}));

    auto summary = MarblethCore::CrashReport::summary(files[0], app, temp.home().string());
    ASSERT_TRUE(summary);
    EXPECT_NE(summary->find("\n  bad \xEF\xBF\xBD byte, \"quoted\"\n\tnext line\n"), std::string::npos) << *summary;
}

TEST_F(CrashReporterTest, EachFatalSignalEndsTheProcessWithItsDefaultAction) {
    struct Case {
        int signal;
        const char* exception;
    };
    // `raise` sends the signal to the calling thread, and Linux marks that with SI_TKILL rather
    // than the code of a real fault.
    const std::vector<Case> cases = {
        {SIGILL, "Illegal instruction (SIGILL), SI_TKILL"}, {SIGFPE, "Floating-point exception (SIGFPE), SI_TKILL"},
        {SIGBUS, "Bus error (SIGBUS), SI_TKILL"},           {SIGTRAP, "Trace/breakpoint trap (SIGTRAP), SI_TKILL"},
        {SIGSYS, "Bad system call (SIGSYS), SI_TKILL"},     {SIGABRT, "Aborted (SIGABRT), SI_TKILL"},
    };
    for (const Case& c : cases) {
        // Removes the report of the previous signal, so that `latest` cannot return it if this one
        // wrote nothing.
        fs::remove_all(folder);
        ASSERT_EQ(crashInChild([&] { ::raise(c.signal); }), c.signal) << c.exception;
        auto summary = MarblethCore::CrashReport::latest(System::Date::min(), app, folder, temp.home().string());
        ASSERT_TRUE(summary) << c.exception;
        EXPECT_EQ(lines(summary->text).at(2), c.exception);
    }
}

TEST_F(CrashReporterTest, StackOverflowIsReported) {
    ASSERT_EQ(crashInChild([] { crashReporterTestRecurse(1); }), SIGSEGV);
    auto summary = MarblethCore::CrashReport::latest(System::Date::min(), app, folder, temp.home().string());
    ASSERT_TRUE(summary);
    std::vector<std::string> text = lines(summary->text);
    // Three header lines, the empty line and the heading make 5, and the summary stops at 40
    // frames. The recursion is far deeper than that, so even the last line, index 44, is still
    // inside it.
    ASSERT_EQ(text.size(), 5u + 40u) << summary->text;
    EXPECT_TRUE(text[2].starts_with("Segmentation fault (SIGSEGV), ")) << text[2];
    EXPECT_NE(text[44].find("crashReporterTestRecurse + "), std::string::npos) << text[44];
}

TEST_F(CrashReporterTest, CrashOnAnotherThreadNamesThatThread) {
    // A thread starts with the name of its creator, so the worker sets its own to be told apart
    // from "crash test". The join does not return, because the signal ends the whole process.
    ASSERT_EQ(crashInChild([] {
                  std::thread worker([] {
                      ::prctl(PR_SET_NAME, "worker", 0, 0, 0);
                      crashReporterTestWriteToProtectedPage();
                  });
                  worker.join();
              }),
              SIGSEGV);
    auto summary = MarblethCore::CrashReport::latest(System::Date::min(), app, folder, temp.home().string());
    ASSERT_TRUE(summary);
    std::vector<std::string> text = lines(summary->text);
    ASSERT_GE(text.size(), 6u) << summary->text;
    // The number is the thread's place in the report, so it is 0 although the process had another
    // thread first.
    EXPECT_EQ(text[4], "Thread 0 crashed (worker):");
    EXPECT_NE(text[5].find("crashReporterTestWriteToProtectedPage + "), std::string::npos) << text[5];
}

// Occupies the names of this second and the two after it, so a child that crashes within that time
// finds its name in use and must add "-1". Four files at the end are the three placeholders and
// the report.
TEST_F(CrashReporterTest, CrashesInOneSecondGetNumberedNames) {
    // Files already there under this second's name (and the next ones', should the clock tick) are not replaced.
    std::time_t now = std::time(nullptr);
    std::vector<fs::path> taken;
    fs::create_directories(folder);
    for (int i = 0; i < 3; ++i) {
        std::time_t second = now + i;
        std::tm utc{};
        ::gmtime_r(&second, &utc);
        // A name takes 30 characters and the terminating NUL, so 64 bytes are ample.
        char name[64];
        std::strftime(name, sizeof name, "Rillvane-%Y-%m-%d-%H%M%S.ips", &utc);
        taken.push_back(folder / name);
        std::ofstream(taken.back()) << "taken";
    }
    ASSERT_EQ(crashInChild(crashReporterTestRaiseIllegalInstruction), SIGILL);
    std::vector<fs::path> files = reports();
    ASSERT_EQ(files.size(), 4u);
    for (const fs::path& file : taken) {
        EXPECT_EQ(TestSupport::fileText(file), "taken");
    }
    // The placeholders have matching names but are not reports, so the search passes over them.
    auto summary = MarblethCore::CrashReport::latest(System::Date::min(), app, folder, temp.home().string());
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->url.filename().string().ends_with("-1.ips")) << summary->url;
    EXPECT_NE(summary->text.find("crashReporterTestRaiseIllegalInstruction"), std::string::npos) << summary->text;
}

} // namespace
