#pragma once

#include "RillvaneCore/DownloadState.h"

#include <string_view>

namespace RillvaneEngine {

// What a download's job waits for. Halting goes back to `idle`.
enum class JobStep {
    idle,             // nothing: not begun, stopped, failed or waiting for the user or the network
    probing,          // the probe's answer, which decides the file
    awaitingServer,   // a free connection to the server for the probe: the per-server limit holds it back
    makingPartial,    // the list naming the partial file, the free space and the file being made
    transferring,     // the transfers into the open file (a retry timer may be pending beside them)
    takingWholeFile,  // the list and the emptied file, after a server sent the whole file to a range request
    askingSpace,      // the free space a full disk reports its failure with
    retrying,         // the retry timer, every transfer failed
    verifying,        // the partial file's digest
    moving,           // the list saying finishing, then the move into place
    verifyingInPlace, // the digest of the file in its final place
    settling,         // the list saying finished, before the user is told
};

// The job's steps as a table, the one place that says how they connect: which step may follow which, and which
// states the download may be in while its job waits in a step. The job checks every move against it in debug builds.
namespace JobSteps {

inline constexpr int count = static_cast<int>(JobStep::settling) + 1;

// Whether the job checks its moves against the table: debug builds do, release builds (NDEBUG) compile the checks
// away.
#ifdef NDEBUG
inline constexpr bool checked = false;
#else
inline constexpr bool checked = true;
#endif

std::string_view name(JobStep step);
// Whether the job may go from `from` straight to `to`. Halting (to `idle`) is allowed from every step.
bool mayMove(JobStep from, JobStep to);
// Whether a download in `state` may have its job waiting in `step`: the steps of starting while starting, of
// transferring while downloading, the retry timer while waiting to retry, the digest while verifying, the move or
// the digest in place while finishing, and no step (or the notice of a finish) in every other state.
bool fits(JobStep step, const RillvaneCore::DownloadState& state);

// End the process with a message naming the move, or the step and the state, the table does not allow.
[[noreturn]] void refuseMove(JobStep from, JobStep to);
[[noreturn]] void refuseState(JobStep step, const RillvaneCore::DownloadState& state);

} // namespace JobSteps

} // namespace RillvaneEngine
