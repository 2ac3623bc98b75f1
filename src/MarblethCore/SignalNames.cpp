/*
 * Looks up the names of fatal signals and of their codes by walking two constant tables, and tells
 * from signal and code whether a fault address comes with them. The code lookup and the address
 * check share one rule: codes at or below zero, and SI_KERNEL, mean the same for every signal,
 * while the others depend on it. The results point into the tables or at string literals, so they
 * stay valid for the whole run and the caller frees nothing.
 */
#include "MarblethCore/SignalNames.h"

#include <array>
#include <csignal>

namespace MarblethCore::SignalNames {
namespace {

struct SignalEntry {
    int number;
    Signal names;
};

constexpr std::array signals{
    SignalEntry{SIGSEGV, {"SIGSEGV", "Segmentation fault"}},
    SignalEntry{SIGBUS, {"SIGBUS", "Bus error"}},
    SignalEntry{SIGILL, {"SIGILL", "Illegal instruction"}},
    SignalEntry{SIGFPE, {"SIGFPE", "Floating-point exception"}},
    SignalEntry{SIGABRT, {"SIGABRT", "Aborted"}},
    SignalEntry{SIGTRAP, {"SIGTRAP", "Trace/breakpoint trap"}},
    SignalEntry{SIGSYS, {"SIGSYS", "Bad system call"}},
};

struct CodeEntry {
    int signal; // 0: any signal
    int code;
    const char* name;
};

// SYS_SECCOMP: only the kernel's own headers define it, and they clash with the C library's.
constexpr int seccompCode = 1;

// The small positive numbers repeat from signal to signal: on Linux, 1 is SEGV_MAPERR for SIGSEGV
// but BUS_ADRALN for SIGBUS. Such an entry must therefore carry its signal, and a general one must
// carry 0, or code() does not find it.
constexpr std::array codes{
    CodeEntry{0, SI_USER, "SI_USER"},
    CodeEntry{0, SI_KERNEL, "SI_KERNEL"},
    CodeEntry{0, SI_QUEUE, "SI_QUEUE"},
    CodeEntry{0, SI_TIMER, "SI_TIMER"},
    CodeEntry{0, SI_MESGQ, "SI_MESGQ"},
    CodeEntry{0, SI_ASYNCIO, "SI_ASYNCIO"},
    CodeEntry{0, SI_SIGIO, "SI_SIGIO"},
    CodeEntry{0, SI_TKILL, "SI_TKILL"},
    CodeEntry{SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"},
    CodeEntry{SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},
    CodeEntry{SIGSEGV, SEGV_BNDERR, "SEGV_BNDERR"},
    CodeEntry{SIGSEGV, SEGV_PKUERR, "SEGV_PKUERR"},
    CodeEntry{SIGBUS, BUS_ADRALN, "BUS_ADRALN"},
    CodeEntry{SIGBUS, BUS_ADRERR, "BUS_ADRERR"},
    CodeEntry{SIGBUS, BUS_OBJERR, "BUS_OBJERR"},
    CodeEntry{SIGBUS, BUS_MCEERR_AR, "BUS_MCEERR_AR"},
    CodeEntry{SIGBUS, BUS_MCEERR_AO, "BUS_MCEERR_AO"},
    CodeEntry{SIGILL, ILL_ILLOPC, "ILL_ILLOPC"},
    CodeEntry{SIGILL, ILL_ILLOPN, "ILL_ILLOPN"},
    CodeEntry{SIGILL, ILL_ILLADR, "ILL_ILLADR"},
    CodeEntry{SIGILL, ILL_ILLTRP, "ILL_ILLTRP"},
    CodeEntry{SIGILL, ILL_PRVOPC, "ILL_PRVOPC"},
    CodeEntry{SIGILL, ILL_PRVREG, "ILL_PRVREG"},
    CodeEntry{SIGILL, ILL_COPROC, "ILL_COPROC"},
    CodeEntry{SIGILL, ILL_BADSTK, "ILL_BADSTK"},
    CodeEntry{SIGFPE, FPE_INTDIV, "FPE_INTDIV"},
    CodeEntry{SIGFPE, FPE_INTOVF, "FPE_INTOVF"},
    CodeEntry{SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"},
    CodeEntry{SIGFPE, FPE_FLTOVF, "FPE_FLTOVF"},
    CodeEntry{SIGFPE, FPE_FLTUND, "FPE_FLTUND"},
    CodeEntry{SIGFPE, FPE_FLTRES, "FPE_FLTRES"},
    CodeEntry{SIGFPE, FPE_FLTINV, "FPE_FLTINV"},
    CodeEntry{SIGFPE, FPE_FLTSUB, "FPE_FLTSUB"},
    CodeEntry{SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT"},
    CodeEntry{SIGTRAP, TRAP_TRACE, "TRAP_TRACE"},
    CodeEntry{SIGTRAP, TRAP_BRANCH, "TRAP_BRANCH"},
    CodeEntry{SIGTRAP, TRAP_HWBKPT, "TRAP_HWBKPT"},
    CodeEntry{SIGSYS, seccompCode, "SYS_SECCOMP"},
};

} // namespace

const Signal* signal(int number) {
    for (const SignalEntry& entry : signals) {
        if (entry.number == number) {
            return &entry.names;
        }
    }
    return nullptr;
}

const char* code(int signal, int code) {
    // SI_KERNEL is above zero on Linux though it belongs to no one signal, hence its own test.
    // SIGSEGV with SI_USER (0) is thus looked up under signal 0, SIGSEGV with 2 under SIGSEGV.
    const bool general = code <= 0 || code == SI_KERNEL;
    for (const CodeEntry& entry : codes) {
        if (entry.code == code && entry.signal == (general ? 0 : signal)) {
            return entry.name;
        }
    }
    return nullptr;
}

// SIGABRT, SIGTRAP and SIGSYS give false whatever the code; SIGSEGV gives true for SEGV_MAPERR and
// false for SI_USER.
bool carriesFaultAddress(int signal, int code) {
    return code > 0 && code != SI_KERNEL &&
           (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE);
}

} // namespace MarblethCore::SignalNames
