#pragma once

// The names a crash report gives a fatal signal and its code. Plain tables in static storage: safe in a signal
// handler.
namespace MarblethCore::SignalNames {

struct Signal {
    const char* name;        // "SIGSEGV"
    const char* description; // "Segmentation fault"
};

// The fatal signals a crash report is written for, by number; null for any other.
const Signal* signal(int number);

// The name of a signal's code ("SEGV_ACCERR", "SI_USER"); null when it has none. Codes above zero mean something
// per signal, the others (and SI_KERNEL) the same for every signal.
const char* code(int signal, int code);

// Whether a signal with this code comes with the address that faulted: a fault the kernel raised for an
// instruction (SIGSEGV, SIGBUS, SIGILL, SIGFPE), not one that was sent.
bool carriesFaultAddress(int signal, int code);

} // namespace MarblethCore::SignalNames
