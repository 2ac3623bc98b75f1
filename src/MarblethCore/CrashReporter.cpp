#include "MarblethCore/CrashReporter.h"

#include "MarblethCore/AppIdentity.h"
#include "MarblethCore/CrashReport.h"
#include "MarblethCore/CrashReportLayout.h"
#include "MarblethCore/SignalSafeWriter.h"
#include "System/Paths.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <system_error>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <utility>

namespace MarblethCore::CrashReporter {
namespace {

namespace Layout = CrashReportLayout;

constexpr std::array fatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t maxFrames = 128;
constexpr std::size_t alternateStackSize = 256 * 1024; // the handler runs instrumented code in sanitizer builds
constexpr std::size_t pathCapacity = 4096;
constexpr std::size_t identityCapacity = 1024;
constexpr std::size_t messageCapacity = 4096;

// ---------------------------------------------------------------------------------------------------------------
// Prepared by install(): the handler only reads these. Static storage that is never destroyed, as a crash may come
// after the destructors that run at exit.

struct Prepared {
    FixedText<pathCapacity> folder;     // made again at crash time in case it was removed meanwhile
    FixedText<pathCapacity> pathPrefix; // folder + "/" + name + "-"
    FixedText<identityCapacity> appName;
    FixedText<identityCapacity> appVersion;
    FixedText<identityCapacity> buildVersion;
    FixedText<identityCapacity> bundleID;
    FixedText<pathCapacity> osVersion;
    FixedText<pathCapacity> executable; // the program's own path, for frames that dladdr names with ""
};

Prepared prepared;
void* alternateStack = nullptr; // mapped once for the life of the process, never unmapped: a signal may come late
std::terminate_handler previousTerminate = nullptr;

// The last fatal message. Written under noteLock (never taken by the signal handler), published by its length.
std::mutex noteLock;
std::array<char, messageCapacity> note{};
std::atomic<std::size_t> noteLength{0};

// The thread writing a report, so that a second fault (in the handler itself, or on another thread) doesn't start
// a second report.
std::atomic<long> reportingThread{0};

// ---------------------------------------------------------------------------------------------------------------
// The handler's working storage: static, so that a handler on a small stack needs little of it.

SignalSafeWriter output;
FixedText<pathCapacity> reportPath;
FixedText<64> timestamp;
std::array<void*, maxFrames> addresses{};
std::array<Layout::Frame, maxFrames> frames{};
std::array<Layout::Image, maxFrames> images{};

std::uintptr_t interruptedAddress(void* context) {
    if (context == nullptr) {
        return 0;
    }
    const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(machine->gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<std::uintptr_t>(machine->gregs[REG_EIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(machine->pc);
#else
    (void)machine;
    return 0;
#endif
}

// Opens a new report file named for the time now, which it also leaves in `timestamp`; -1 when none can be made.
int openReport() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const Layout::UtcTime time = Layout::utcTime(now);
    Layout::formatTimestamp(timestamp, time);
    ::mkdir(prepared.folder.c_str(), 0700);
    // Two crashes in one second (forked children, say) get numbered names rather than one overwriting the other.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        if (!Layout::formatFileName(reportPath, prepared.pathPrefix.view(), time, attempt)) {
            return -1;
        }
        int fd = ::open(reportPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// The crashed thread's frames from the interrupted instruction on, each looked up in the images it lies in, which
// are numbered in order of first use. Returns how many frames and images there are.
std::pair<std::size_t, std::size_t> collectFrames(void* context) {
    int count = ::backtrace(addresses.data(), static_cast<int>(addresses.size()));
    std::size_t total = count > 0 ? static_cast<std::size_t>(count) : 0;
    // The first frames are this handler and the signal trampoline: start at the interrupted instruction.
    std::size_t first = 0;
    if (std::uintptr_t interrupted = interruptedAddress(context)) {
        for (std::size_t i = 0; i < total; ++i) {
            if (reinterpret_cast<std::uintptr_t>(addresses[i]) == interrupted) {
                first = i;
                break;
            }
        }
    }
    std::size_t frameCount = 0;
    std::size_t imageCount = 0;
    for (std::size_t i = first; i < total; ++i) {
        auto address = reinterpret_cast<std::uintptr_t>(addresses[i]);
        Layout::Frame& frame = frames[frameCount++];
        frame = Layout::Frame{.address = address};
        // Above the crashed frame the addresses are return addresses, which may already lie past the end of the
        // calling function; one byte back is inside the call.
        std::uintptr_t lookup = i == first ? address : address - 1;
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(lookup), &info) == 0 || info.dli_fbase == nullptr) {
            continue;
        }
        auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        std::size_t image = 0;
        while (image < imageCount && images[image].base != base) {
            ++image;
        }
        if (image == imageCount) {
            const char* path = info.dli_fname;
            images[imageCount++] = Layout::Image{
                .base = base, .path = path != nullptr && *path != '\0' ? path : prepared.executable.c_str()};
        }
        frame.image = static_cast<int>(image);
        if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
            frame.symbol = info.dli_sname;
            frame.symbolAddress = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
        }
    }
    return {frameCount, imageCount};
}

void writeReport(int signal, const siginfo_t* info, void* context) {
    int fd = openReport();
    if (fd < 0) {
        return;
    }
    const auto [frameCount, imageCount] = collectFrames(context);
    char threadName[17] = {};
    ::prctl(PR_GET_NAME, threadName, 0, 0, 0);

    Layout::Crash crash{
        .appName = prepared.appName.view(),
        .appVersion = prepared.appVersion.view(),
        .buildVersion = prepared.buildVersion.view(),
        .bundleID = prepared.bundleID.view(),
        .osVersion = prepared.osVersion.view(),
        .timestamp = timestamp.view(),
        .processID = ::getpid(),
        .signal = signal,
        .code = info != nullptr ? std::optional<int>(info->si_code) : std::nullopt,
        .faultAddress = info != nullptr ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0,
        .message = std::string_view(note.data(), noteLength.load(std::memory_order_acquire)),
        .threadID = static_cast<std::int64_t>(::syscall(SYS_gettid)),
        .threadName = threadName,
        .frames = std::span(frames.data(), frameCount),
        .images = std::span(images.data(), imageCount),
    };
    output.start(fd);
    Layout::write(output, crash);
    ::close(fd);
}

void endWithDefaultAction(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // Pending until the handler returns (the signal is blocked while it runs); a fault that came from an
    // instruction also happens again on return, now with the default action.
    ::raise(signal);
}

void handleSignal(int signal, siginfo_t* info, void* context) {
    int savedErrno = errno;
    long thread = ::syscall(SYS_gettid);
    long expected = 0;
    if (!reportingThread.compare_exchange_strong(expected, thread)) {
        if (expected != thread) {
            // Another thread is writing the report and will end the process; don't end it before that's done.
            for (int i = 0; i < 100; ++i) {
                timespec pause{0, 100'000'000};
                ::nanosleep(&pause, nullptr);
            }
        }
        endWithDefaultAction(signal);
        errno = savedErrno;
        return;
    }
    writeReport(signal, info, context);
    endWithDefaultAction(signal);
    errno = savedErrno;
}

// ---------------------------------------------------------------------------------------------------------------
// Outside the signal handler (install time, the terminate handler): allocating is fine here.

std::string describeUncaughtException() {
    std::exception_ptr current = std::current_exception();
    if (!current) {
        return "terminate called without an active exception";
    }
    std::string type = "an unknown type";
    if (const std::type_info* info = abi::__cxa_current_exception_type()) {
        int status = -1;
        std::unique_ptr<char, decltype(&std::free)> demangled(
            abi::__cxa_demangle(info->name(), nullptr, nullptr, &status), &std::free);
        type = status == 0 && demangled ? demangled.get() : info->name();
    }
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& error) {
        return "terminating due to uncaught exception of type " + type + ": " + error.what();
    } catch (...) {
        return "terminating due to uncaught exception of type " + type;
    }
}

[[noreturn]] void handleTerminate() {
    try {
        noteFatalMessage(describeUncaughtException());
    } catch (...) {
        noteFatalMessage("terminating due to uncaught exception");
    }
    if (previousTerminate != nullptr) {
        previousTerminate();
    }
    std::abort();
}

std::string operatingSystem() {
    std::string description;
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
        constexpr std::string_view key = "PRETTY_NAME=";
        if (line.compare(0, key.size(), key) != 0) {
            continue;
        }
        description = line.substr(key.size());
        if (description.size() >= 2 && (description.front() == '"' || description.front() == '\'') &&
            description.back() == description.front()) {
            description = description.substr(1, description.size() - 2);
        }
        break;
    }
    utsname system{};
    if (::uname(&system) == 0) {
        std::string kernel = std::string(system.sysname) + " " + system.release + " " + system.machine;
        description = description.empty() ? kernel : description + ", " + kernel;
    }
    return description.empty() ? "?" : description;
}

std::string executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

void installAlternateStack() {
    if (alternateStack == nullptr) {
        void* mapped = ::mmap(nullptr, alternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            throw std::system_error(errno, std::generic_category(), "cannot map the signal stack");
        }
        alternateStack = mapped;
    }
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = alternateStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot set the signal stack");
    }
}

} // namespace

void noteFatalMessage(std::string_view message) {
    std::lock_guard guard(noteLock);
    std::size_t length = std::min(message.size(), note.size());
    // Cut at a character boundary.
    if (length < message.size()) {
        while (length > 0 && (static_cast<unsigned char>(message[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    noteLength.store(0, std::memory_order_release);
    std::memcpy(note.data(), message.data(), length);
    noteLength.store(length, std::memory_order_release);
}

void install() {
    install(CrashReport::folder());
}

void install(const std::filesystem::path& folder) {
    System::Paths::ensureFolder(folder);
    const AppIdentity& app = AppIdentity::current();
    std::string folderText = folder.string();
    std::string pathPrefix = (folder / (app.name + "-")).string();
    // The build's own number, beside the version the identity reports.
    std::string build = BuildInfo::main().text("build").value_or("?");
    std::string version = app.version();
    std::string executable = executablePath();
    // Room for the time and the number that the handler adds to the prefix.
    if (pathPrefix.size() + 32 > pathCapacity || !prepared.folder.fits(folderText)) {
        throw std::filesystem::filesystem_error("crash report folder", folder,
                                                std::error_code(ENAMETOOLONG, std::generic_category()));
    }
    if (!prepared.appName.fits(app.name) || !prepared.appVersion.fits(version) || !prepared.buildVersion.fits(build) ||
        !prepared.bundleID.fits(app.bundleID)) {
        throw std::length_error("The application's name or version is too long for a crash report.");
    }
    prepared.folder.assign(folderText);
    prepared.pathPrefix.assign(pathPrefix);
    prepared.appName.assign(app.name);
    prepared.appVersion.assign(version);
    prepared.buildVersion.assign(build);
    prepared.bundleID.assign(app.bundleID);
    prepared.osVersion.assignCut(operatingSystem());
    // Left empty when too long: frames of the program itself then get an empty image name, not worth refusing
    // to install for.
    prepared.executable.assign(executable);

    // backtrace() loads the unwinder on its first call, which allocates: do that now, not in the handler.
    std::array<void*, 4> warmUp{};
    ::backtrace(warmUp.data(), static_cast<int>(warmUp.size()));
    Dl_info info{};
    ::dladdr(reinterpret_cast<void*>(&handleSignal), &info);

    installAlternateStack();
    struct sigaction action {};
    action.sa_sigaction = handleSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : fatalSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            throw std::system_error(errno, std::generic_category(), "cannot install the crash handler");
        }
    }

    std::terminate_handler previous = std::set_terminate(handleTerminate);
    if (previous != handleTerminate) {
        previousTerminate = previous;
    }
}

} // namespace MarblethCore::CrashReporter
