#pragma once

#include <filesystem>
#include <string_view>

// Writes a crash report when the process dies of a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP,
// SIGSYS), an uncaught exception included: one "<name>-<time>.ips" file in two JSON lines, the header and the body
// that CrashReport reads (laid out by CrashReportLayout). Everything the signal handler needs is prepared by
// install(), and the handler never allocates: it formats into static storage and writes with write(2). Two of its
// calls are not async-signal-safe all the same. `backtrace` loads the unwinder on its first call (dlopen, malloc),
// so install() makes that call, and the handler's later one walks unwind tables through the C library.
// `dladdr`, which names each frame, takes the dynamic loader's lock, so a crash while that lock is held (inside
// dlopen, say) can hang the handler instead of writing a report. After writing, the signal's default action ends
// the process.
namespace MarblethCore::CrashReporter {

// Installs the signal handlers (on an alternate stack for the calling thread) and a std::terminate handler that
// notes the uncaught exception before the previous handler runs. Reports go to CrashReport::folder(), made now when
// missing. Reads AppIdentity::current(), so call it once the application's identity is set, on the main thread
// before other threads start. Throws when the folder can't be made.
void install();
// The same with reports written into `folder`.
void install(const std::filesystem::path& folder);

// Remembers why the program is about to die, for the next report's messages; a later note replaces it. Long
// messages are cut. May be called from any thread.
void noteFatalMessage(std::string_view message);

} // namespace MarblethCore::CrashReporter
