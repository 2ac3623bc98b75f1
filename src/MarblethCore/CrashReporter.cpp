#include "MarblethCore/CrashReporter.h"

#include "MarblethCore/AppIdentity.h"
#include "MarblethCore/CrashReport.h"
#include "System/Json.h"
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

namespace MarblethCore::CrashReporter {
namespace {

// ---------------------------------------------------------------------------------------------------------------
// Prepared at install time: the handler only reads these.

constexpr std::array fatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t maxFrames = 128;
constexpr std::size_t alternateStackSize = 256 * 1024; // the handler runs instrumented code in sanitizer builds
constexpr std::size_t pathCapacity = 4096;
constexpr std::size_t messageCapacity = 4096;

// Text in static storage that is never destroyed: a crash may come after the destructors that run at exit.
template <std::size_t Capacity> class FixedText {
public:
    static bool fits(std::string_view text) { return text.size() < Capacity; }
    void assign(std::string_view text) {
        std::memcpy(data_.data(), text.data(), text.size());
        data_[text.size()] = '\0';
        size_ = text.size();
    }
    const char* c_str() const { return data_.data(); }
    std::string_view view() const { return {data_.data(), size_}; }

private:
    std::array<char, Capacity> data_{};
    std::size_t size_ = 0;
};

struct Prepared {
    FixedText<pathCapacity> folder;     // made again at crash time in case it was removed meanwhile
    FixedText<pathCapacity> pathPrefix; // folder + "/" + name + "-"
    FixedText<8192> headerStart;        // the header line up to the value of "timestamp"
    FixedText<1024> messageKey;         // the application's name as a JSON string, the key of its messages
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
// Async-signal-safe output: a fixed buffer written out with write(2).

class Output {
public:
    void start(int fd) {
        fd_ = fd;
        used_ = 0;
    }

    void raw(const char* text, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            put(text[i]);
        }
    }
    void raw(std::string_view text) { raw(text.data(), text.size()); }

    void decimal(std::int64_t value) {
        if (value < 0) {
            put('-');
            unsignedDecimal(static_cast<std::uint64_t>(-(value + 1)) + 1);
        } else {
            unsignedDecimal(static_cast<std::uint64_t>(value));
        }
    }

    void unsignedDecimal(std::uint64_t value) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0) {
            put(digits[--count]);
        }
    }

    void hex(std::uint64_t value) {
        raw("0x", 2);
        char digits[20];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (count > 0) {
            put(digits[--count]);
        }
    }

    // A JSON string: quoted, escaped, and with every byte that is not part of valid UTF-8 replaced by U+FFFD, so
    // that the report always reads back.
    void string(const char* text, std::size_t size) {
        put('"');
        std::size_t i = 0;
        while (i < size) {
            auto byte = static_cast<unsigned char>(text[i]);
            if (byte < 0x80) {
                escaped(static_cast<char>(byte));
                ++i;
                continue;
            }
            std::size_t length = validSequence(text + i, size - i);
            if (length == 0) {
                raw("\xEF\xBF\xBD", 3);
                ++i;
            } else {
                raw(text + i, length);
                i += length;
            }
        }
        put('"');
    }
    void string(std::string_view text) { string(text.data(), text.size()); }
    void string(const char* text) { string(text, std::strlen(text)); }

    void flush() {
        std::size_t done = 0;
        while (done < used_ && fd_ >= 0) {
            ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        used_ = 0;
    }

private:
    void put(char c) {
        if (used_ == buffer_.size()) {
            flush();
        }
        buffer_[used_++] = c;
    }

    void escaped(char c) {
        switch (c) {
        case '"':
            raw("\\\"", 2);
            return;
        case '\\':
            raw("\\\\", 2);
            return;
        case '\n':
            raw("\\n", 2);
            return;
        case '\r':
            raw("\\r", 2);
            return;
        case '\t':
            raw("\\t", 2);
            return;
        default:
            break;
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            raw("\\u00", 4);
            put("0123456789abcdef"[(c >> 4) & 0xF]);
            put("0123456789abcdef"[c & 0xF]);
            return;
        }
        put(c);
    }

    // The length of the valid UTF-8 sequence of two to four bytes at `text`, or 0.
    static std::size_t validSequence(const char* text, std::size_t available) {
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        unsigned char lead = byte(0);
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
            high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
        } else {
            return 0;
        }
        if (available < length || byte(1) < low || byte(1) > high) {
            return 0;
        }
        for (std::size_t i = 2; i < length; ++i) {
            if (byte(i) < 0x80 || byte(i) > 0xBF) {
                return 0;
            }
        }
        return length;
    }

    int fd_ = -1;
    std::array<char, 4096> buffer_{};
    std::size_t used_ = 0;
};

Output output;

// ---------------------------------------------------------------------------------------------------------------
// Names of signals and their codes.

struct SignalName {
    int number;
    const char* name;
    const char* description;
};

constexpr std::array signalNames{
    SignalName{SIGSEGV, "SIGSEGV", "Segmentation fault"},
    SignalName{SIGBUS, "SIGBUS", "Bus error"},
    SignalName{SIGILL, "SIGILL", "Illegal instruction"},
    SignalName{SIGFPE, "SIGFPE", "Floating-point exception"},
    SignalName{SIGABRT, "SIGABRT", "Aborted"},
    SignalName{SIGTRAP, "SIGTRAP", "Trace/breakpoint trap"},
    SignalName{SIGSYS, "SIGSYS", "Bad system call"},
};

struct CodeName {
    int signal; // 0: any signal
    int code;
    const char* name;
};

// SYS_SECCOMP: only the kernel's own headers define it, and they clash with the C library's.
constexpr int seccompCode = 1;

constexpr std::array codeNames{
    CodeName{0, SI_USER, "SI_USER"},
    CodeName{0, SI_KERNEL, "SI_KERNEL"},
    CodeName{0, SI_QUEUE, "SI_QUEUE"},
    CodeName{0, SI_TIMER, "SI_TIMER"},
    CodeName{0, SI_MESGQ, "SI_MESGQ"},
    CodeName{0, SI_ASYNCIO, "SI_ASYNCIO"},
    CodeName{0, SI_SIGIO, "SI_SIGIO"},
    CodeName{0, SI_TKILL, "SI_TKILL"},
    CodeName{SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"},
    CodeName{SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},
    CodeName{SIGSEGV, SEGV_BNDERR, "SEGV_BNDERR"},
    CodeName{SIGSEGV, SEGV_PKUERR, "SEGV_PKUERR"},
    CodeName{SIGBUS, BUS_ADRALN, "BUS_ADRALN"},
    CodeName{SIGBUS, BUS_ADRERR, "BUS_ADRERR"},
    CodeName{SIGBUS, BUS_OBJERR, "BUS_OBJERR"},
    CodeName{SIGBUS, BUS_MCEERR_AR, "BUS_MCEERR_AR"},
    CodeName{SIGBUS, BUS_MCEERR_AO, "BUS_MCEERR_AO"},
    CodeName{SIGILL, ILL_ILLOPC, "ILL_ILLOPC"},
    CodeName{SIGILL, ILL_ILLOPN, "ILL_ILLOPN"},
    CodeName{SIGILL, ILL_ILLADR, "ILL_ILLADR"},
    CodeName{SIGILL, ILL_ILLTRP, "ILL_ILLTRP"},
    CodeName{SIGILL, ILL_PRVOPC, "ILL_PRVOPC"},
    CodeName{SIGILL, ILL_PRVREG, "ILL_PRVREG"},
    CodeName{SIGILL, ILL_COPROC, "ILL_COPROC"},
    CodeName{SIGILL, ILL_BADSTK, "ILL_BADSTK"},
    CodeName{SIGFPE, FPE_INTDIV, "FPE_INTDIV"},
    CodeName{SIGFPE, FPE_INTOVF, "FPE_INTOVF"},
    CodeName{SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"},
    CodeName{SIGFPE, FPE_FLTOVF, "FPE_FLTOVF"},
    CodeName{SIGFPE, FPE_FLTUND, "FPE_FLTUND"},
    CodeName{SIGFPE, FPE_FLTRES, "FPE_FLTRES"},
    CodeName{SIGFPE, FPE_FLTINV, "FPE_FLTINV"},
    CodeName{SIGFPE, FPE_FLTSUB, "FPE_FLTSUB"},
    CodeName{SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT"},
    CodeName{SIGTRAP, TRAP_TRACE, "TRAP_TRACE"},
    CodeName{SIGTRAP, TRAP_BRANCH, "TRAP_BRANCH"},
    CodeName{SIGTRAP, TRAP_HWBKPT, "TRAP_HWBKPT"},
    CodeName{SIGSYS, seccompCode, "SYS_SECCOMP"},
};

const SignalName* signalName(int number) {
    for (const SignalName& entry : signalNames) {
        if (entry.number == number) {
            return &entry;
        }
    }
    return nullptr;
}

const char* codeName(int signal, int code) {
    // Codes above zero mean something per signal; the others (and SI_KERNEL) are the same for every signal.
    bool general = code <= 0 || code == SI_KERNEL;
    for (const CodeName& entry : codeNames) {
        if (entry.code == code && entry.signal == (general ? 0 : signal)) {
            return entry.name;
        }
    }
    return nullptr;
}

bool carriesFaultAddress(int signal, int code) {
    return code > 0 && code != SI_KERNEL &&
           (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE);
}

// ---------------------------------------------------------------------------------------------------------------
// Time, without the C library's time zone machinery (which may lock or read files): reports use UTC.

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
    unsigned hour;
    unsigned minute;
    unsigned second;
    unsigned centisecond;
};

Civil civil(const timespec& now) {
    std::int64_t seconds = now.tv_sec;
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days since 1970-01-01 to a proleptic Gregorian date.
    std::int64_t z = days + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    Civil result{};
    result.day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    result.month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    result.year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (result.month <= 2 ? 1 : 0);
    result.hour = static_cast<unsigned>(rest / 3600);
    result.minute = static_cast<unsigned>(rest / 60 % 60);
    result.second = static_cast<unsigned>(rest % 60);
    result.centisecond = static_cast<unsigned>(now.tv_nsec / 10'000'000);
    return result;
}

// Appends `value` with at least `width` digits to a fixed buffer; returns false when it does not fit.
bool appendNumber(char* buffer, std::size_t capacity, std::size_t& used, std::uint64_t value, int width) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count < width) {
        digits[count++] = '0';
    }
    if (used + static_cast<std::size_t>(count) >= capacity) {
        return false;
    }
    while (count > 0) {
        buffer[used++] = digits[--count];
    }
    buffer[used] = '\0';
    return true;
}

bool appendText(char* buffer, std::size_t capacity, std::size_t& used, const char* text, std::size_t size) {
    if (used + size >= capacity) {
        return false;
    }
    std::memcpy(buffer + used, text, size);
    used += size;
    buffer[used] = '\0';
    return true;
}

std::uint64_t yearNumber(std::int64_t year) {
    return year < 0 ? 0 : static_cast<std::uint64_t>(year);
}

// "2025-03-14 10:22:31.00 +0000"
void formatTimestamp(const Civil& time, char* buffer, std::size_t capacity) {
    std::size_t used = 0;
    buffer[0] = '\0';
    appendNumber(buffer, capacity, used, yearNumber(time.year), 4);
    appendText(buffer, capacity, used, "-", 1);
    appendNumber(buffer, capacity, used, time.month, 2);
    appendText(buffer, capacity, used, "-", 1);
    appendNumber(buffer, capacity, used, time.day, 2);
    appendText(buffer, capacity, used, " ", 1);
    appendNumber(buffer, capacity, used, time.hour, 2);
    appendText(buffer, capacity, used, ":", 1);
    appendNumber(buffer, capacity, used, time.minute, 2);
    appendText(buffer, capacity, used, ":", 1);
    appendNumber(buffer, capacity, used, time.second, 2);
    appendText(buffer, capacity, used, ".", 1);
    appendNumber(buffer, capacity, used, time.centisecond, 2);
    appendText(buffer, capacity, used, " +0000", 6);
}

// "<folder>/<name>-2025-03-14-102231[-n].ips"
bool formatPath(const Civil& time, unsigned attempt, char* buffer, std::size_t capacity) {
    std::size_t used = 0;
    buffer[0] = '\0';
    bool fits = appendText(buffer, capacity, used, prepared.pathPrefix.c_str(), prepared.pathPrefix.view().size()) &&
                appendNumber(buffer, capacity, used, yearNumber(time.year), 4) &&
                appendText(buffer, capacity, used, "-", 1) && appendNumber(buffer, capacity, used, time.month, 2) &&
                appendText(buffer, capacity, used, "-", 1) && appendNumber(buffer, capacity, used, time.day, 2) &&
                appendText(buffer, capacity, used, "-", 1) && appendNumber(buffer, capacity, used, time.hour, 2) &&
                appendNumber(buffer, capacity, used, time.minute, 2) &&
                appendNumber(buffer, capacity, used, time.second, 2);
    if (fits && attempt > 0) {
        fits = appendText(buffer, capacity, used, "-", 1) && appendNumber(buffer, capacity, used, attempt, 1);
    }
    return fits && appendText(buffer, capacity, used, ".ips", 4);
}

// ---------------------------------------------------------------------------------------------------------------
// The report.

std::array<char, pathCapacity> pathBuffer{};
std::array<char, 64> timestampBuffer{};
std::array<void*, maxFrames> frames{};
std::array<Dl_info, maxFrames> frameInfo{};
std::array<int, maxFrames> frameImage{}; // index into the images, or -1
std::array<std::uintptr_t, maxFrames> imageBase{};
std::array<const char*, maxFrames> imagePath{};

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

const char* baseName(const char* path) {
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '/') {
            name = c + 1;
        }
    }
    return name;
}

int openReport() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    Civil time = civil(now);
    formatTimestamp(time, timestampBuffer.data(), timestampBuffer.size());
    ::mkdir(prepared.folder.c_str(), 0700);
    // Two crashes in one second (forked children, say) get numbered names rather than one overwriting the other.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        if (!formatPath(time, attempt, pathBuffer.data(), pathBuffer.size())) {
            return -1;
        }
        int fd = ::open(pathBuffer.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

void writeException(int signal, const siginfo_t* info) {
    const SignalName* names = signalName(signal);
    output.raw(R"("exception":{"type":)");
    output.string(names ? names->description : "Fatal signal");
    output.raw(R"(,"signal":)");
    if (names) {
        output.string(names->name);
    } else {
        output.raw("\"signal ");
        output.decimal(signal);
        output.raw("\"");
    }
    if (info != nullptr) {
        output.raw(R"(,"subtype":")");
        if (const char* code = codeName(signal, info->si_code)) {
            output.raw(code);
        } else {
            output.raw("code ");
            output.decimal(info->si_code);
        }
        if (carriesFaultAddress(signal, info->si_code)) {
            output.raw(" at ");
            output.hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
        }
        output.raw("\"");
    }
    output.raw("}");
}

void writeMessages() {
    std::size_t length = noteLength.load(std::memory_order_acquire);
    if (length == 0) {
        return;
    }
    output.raw(R"(,"asi":{)");
    output.raw(prepared.messageKey.view());
    output.raw(":[");
    output.string(note.data(), length);
    output.raw("]}");
}

// Looks every frame up and numbers the images they belong to, in order of first use.
std::size_t describeFrames(std::size_t first, std::size_t count) {
    std::size_t images = 0;
    for (std::size_t i = first; i < count; ++i) {
        auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        // Above the crashed frame the addresses are return addresses, which may already lie past the end of the
        // calling function; one byte back is inside the call.
        std::uintptr_t lookup = i == first ? address : address - 1;
        frameImage[i] = -1;
        frameInfo[i] = Dl_info{};
        if (::dladdr(reinterpret_cast<void*>(lookup), &frameInfo[i]) == 0 || frameInfo[i].dli_fbase == nullptr) {
            continue;
        }
        auto base = reinterpret_cast<std::uintptr_t>(frameInfo[i].dli_fbase);
        std::size_t image = 0;
        while (image < images && imageBase[image] != base) {
            ++image;
        }
        if (image == images) {
            imageBase[images] = base;
            const char* path = frameInfo[i].dli_fname;
            imagePath[images] = path != nullptr && *path != '\0' ? path : prepared.executable.c_str();
            ++images;
        }
        frameImage[i] = static_cast<int>(image);
    }
    return images;
}

void writeThread(void* context) {
    int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    std::size_t total = count > 0 ? static_cast<std::size_t>(count) : 0;
    // The first frames are this handler and the signal trampoline: start at the interrupted instruction.
    std::size_t first = 0;
    if (std::uintptr_t interrupted = interruptedAddress(context)) {
        for (std::size_t i = 0; i < total; ++i) {
            if (reinterpret_cast<std::uintptr_t>(frames[i]) == interrupted) {
                first = i;
                break;
            }
        }
    }
    std::size_t images = describeFrames(first, total);

    char threadName[17] = {};
    ::prctl(PR_GET_NAME, threadName, 0, 0, 0);
    output.raw(R"(,"faultingThread":0,"threads":[{"triggered":true,"id":)");
    output.decimal(static_cast<std::int64_t>(::syscall(SYS_gettid)));
    output.raw(R"(,"queue":)");
    output.string(threadName);
    output.raw(R"(,"frames":[)");
    for (std::size_t i = first; i < total; ++i) {
        auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        output.raw(i == first ? "{" : ",{");
        if (frameImage[i] >= 0) {
            output.raw(R"("imageIndex":)");
            output.decimal(frameImage[i]);
            output.raw(R"(,"imageOffset":)");
            output.unsignedDecimal(address - imageBase[static_cast<std::size_t>(frameImage[i])]);
        } else {
            output.raw(R"("imageOffset":)");
            output.unsignedDecimal(address);
        }
        const Dl_info& info = frameInfo[i];
        if (frameImage[i] >= 0 && info.dli_sname != nullptr && info.dli_saddr != nullptr) {
            output.raw(R"(,"symbol":)");
            output.string(info.dli_sname);
            output.raw(R"(,"symbolLocation":)");
            output.unsignedDecimal(address - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
        }
        output.raw("}");
    }
    output.raw(R"(]}],"usedImages":[)");
    for (std::size_t image = 0; image < images; ++image) {
        output.raw(image == 0 ? R"({"name":)" : R"(,{"name":)");
        output.string(baseName(imagePath[image]));
        output.raw(R"(,"path":)");
        output.string(imagePath[image]);
        output.raw(R"(,"base":)");
        output.unsignedDecimal(imageBase[image]);
        output.raw("}");
    }
    output.raw("]");
}

void writeReport(int signal, const siginfo_t* info, void* context) {
    int fd = openReport();
    if (fd < 0) {
        return;
    }
    output.start(fd);
    output.raw(prepared.headerStart.view());
    output.string(timestampBuffer.data());
    output.raw(R"(,"pid":)");
    output.decimal(::getpid());
    output.raw("}\n{");
    writeException(signal, info);
    writeMessages();
    writeThread(context);
    output.raw("}\n");
    output.flush();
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

std::string headerStart(const AppIdentity& app) {
    using System::Json::Value;
    // The build's own number, as the version is the bundle's too.
    std::string build = BundleInfo::main().text("CFBundleVersion").value_or("?");
    std::string header = "{\"app_name\":" + System::Json::dump(Value(app.name)) +
                         ",\"app_version\":" + System::Json::dump(Value(app.version())) +
                         ",\"build_version\":" + System::Json::dump(Value(build)) +
                         ",\"bundleID\":" + System::Json::dump(Value(app.bundleID)) +
                         ",\"os_version\":" + System::Json::dump(Value(operatingSystem())) + ",\"timestamp\":";
    return header;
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
    std::string header = headerStart(app);
    std::string messageKey = System::Json::dump(System::Json::Value(app.name));
    std::string executable = executablePath();
    // Room for the time and the number that the handler adds to the prefix.
    if (pathPrefix.size() + 32 > pathCapacity || !decltype(prepared.folder)::fits(folderText)) {
        throw std::filesystem::filesystem_error("crash report folder", folder,
                                                std::error_code(ENAMETOOLONG, std::generic_category()));
    }
    if (!decltype(prepared.headerStart)::fits(header) || !decltype(prepared.messageKey)::fits(messageKey)) {
        throw std::length_error("The application's name or version is too long for a crash report.");
    }
    prepared.folder.assign(folderText);
    prepared.pathPrefix.assign(pathPrefix);
    prepared.headerStart.assign(header);
    prepared.messageKey.assign(messageKey);
    // Without it, frames of the program itself get an empty image name; not worth refusing to install for.
    prepared.executable.assign(decltype(prepared.executable)::fits(executable) ? executable : std::string());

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
