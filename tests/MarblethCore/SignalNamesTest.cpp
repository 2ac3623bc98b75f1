/*
 * Checks the lookups that turn a signal number and its code into names, and the rule for when a
 * fault address comes with them. Tables of known pairs are run through each lookup, together with
 * numbers that must have no name. An unknown signal or code gives a null pointer, not a
 * placeholder text.
 */
#include "MarblethCore/SignalNames.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace SignalNames = MarblethCore::SignalNames;

// Turns a null name into "(none)", so the tables can state a missing name as text and no
// std::string is built from null.
std::string text(const char* name) {
    return name ? name : "(none)";
}

TEST(SignalNames, NamesTheFatalSignalsOnly) {
    struct Case {
        int signal;
        std::string name;
        std::string description;
    };
    const std::vector<Case> cases = {
        {SIGSEGV, "SIGSEGV", "Segmentation fault"},
        {SIGBUS, "SIGBUS", "Bus error"},
        {SIGILL, "SIGILL", "Illegal instruction"},
        {SIGFPE, "SIGFPE", "Floating-point exception"},
        {SIGABRT, "SIGABRT", "Aborted"},
        {SIGTRAP, "SIGTRAP", "Trace/breakpoint trap"},
        {SIGSYS, "SIGSYS", "Bad system call"},
    };
    for (const Case& c : cases) {
        const auto* names = SignalNames::signal(c.signal);
        // Stops the test on null, because the next lines dereference the pointer.
        ASSERT_TRUE(names) << c.name;
        EXPECT_EQ(text(names->name), c.name);
        EXPECT_EQ(text(names->description), c.description);
    }
    for (int other : {0, SIGTERM, SIGKILL, SIGPIPE, 64}) {
        EXPECT_EQ(SignalNames::signal(other), nullptr) << other;
    }
}

TEST(SignalNames, NamesCodesPerSignalOrForEverySignal) {
    struct Case {
        int signal;
        int code;
        std::string name;
        bool faultAddress;
    };
    // The address rule doesn't depend on the code having a name: SIGSEGV with 99 is unnamed yet
    // carries one. SI_KERNEL is a positive number on Linux, so testing for codes above zero is not
    // enough to exclude it.
    const std::vector<Case> cases = {
        {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR", true},
        {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR", true},
        {SIGBUS, BUS_ADRERR, "BUS_ADRERR", true},
        {SIGILL, ILL_ILLOPC, "ILL_ILLOPC", true},
        {SIGFPE, FPE_INTDIV, "FPE_INTDIV", true},
        {SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT", false},
        {SIGSYS, 1, "SYS_SECCOMP", false},
        // The same number means something else for another signal.
        {SIGBUS, SEGV_MAPERR, "BUS_ADRALN", true},
        {SIGABRT, 1, "(none)", false},
        {SIGSEGV, 99, "(none)", true},
        // Codes at or below zero, and SI_KERNEL, are the same for every signal and carry no address.
        {SIGSEGV, SI_USER, "SI_USER", false},
        {SIGABRT, SI_TKILL, "SI_TKILL", false},
        {SIGILL, SI_QUEUE, "SI_QUEUE", false},
        {SIGSEGV, SI_KERNEL, "SI_KERNEL", false},
        {SIGFPE, -99, "(none)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + " " + std::to_string(c.code));
        EXPECT_EQ(text(SignalNames::code(c.signal, c.code)), c.name);
        EXPECT_EQ(SignalNames::carriesFaultAddress(c.signal, c.code), c.faultAddress);
    }
}

} // namespace
