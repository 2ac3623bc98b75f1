#include "RillvaneEngine/JobStep.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace RillvaneEngine::JobSteps {
namespace {

using RillvaneCore::DownloadState;
using Case = DownloadState::Case;

bool oneOf(JobStep step, std::initializer_list<JobStep> steps) {
    return std::ranges::find(steps, step) != steps.end();
}

} // namespace

std::string_view name(JobStep step) {
    static constexpr std::array<std::string_view, count> names{
        "idle",        "probing",  "awaitingServer", "makingPartial", "transferring",     "takingWholeFile",
        "askingSpace", "retrying", "verifying",      "moving",        "verifyingInPlace", "settling"};
    const auto index = static_cast<std::size_t>(step);
    return index < names.size() ? names[index] : std::string_view("unknown");
}

bool mayMove(JobStep from, JobStep to) {
    using enum JobStep;
    if (to == idle) {
        return true; // halting, from anywhere
    }
    switch (from) {
    case idle:
        // Beginning (a probe, a resume, a retry after halting a download that can't resume), the full disk's
        // question after halting, and taking up a download where the last run left it.
        return oneOf(to, {probing, awaitingServer, transferring, retrying, askingSpace, verifying, moving,
                          verifyingInPlace, settling});
    case awaitingServer:
        return to == probing; // sending the probe it waited with
    case probing:
        // Naming the partial file, or the probe failing.
        return oneOf(to, {makingPartial, retrying});
    case makingPartial:
        return oneOf(to, {transferring, retrying});
    case transferring:
        return oneOf(to, {takingWholeFile, retrying});
    case takingWholeFile:
        return oneOf(to, {transferring, retrying});
    case askingSpace:
        return false;
    case retrying:
        // The timer fires: the transfers again, or the probe when the download can't resume from its file.
        return oneOf(to, {transferring, probing, awaitingServer});
    case verifying:
        // A mismatch on bytes trusted from the last run fetches the file again.
        return oneOf(to, {moving, probing, awaitingServer, transferring});
    case moving:
        // A partial file another file replaced before the move starts the download over with a probe.
        return oneOf(to, {verifyingInPlace, settling, probing, awaitingServer});
    case verifyingInPlace:
        return to == settling;
    case settling:
        return false;
    }
    return false;
}

bool fits(JobStep step, const DownloadState& state) {
    using enum JobStep;
    switch (state.which()) {
    case Case::starting:
        return oneOf(step, {probing, awaitingServer, makingPartial, askingSpace});
    case Case::downloading:
        return oneOf(step, {transferring, takingWholeFile, askingSpace});
    case Case::verifying:
        return step == verifying;
    case Case::finishing:
        return oneOf(step, {moving, verifyingInPlace});
    case Case::waiting:
        if (state.waitReason() == DownloadState::Wait::retrying) {
            return step == retrying;
        }
        return oneOf(step, {idle, settling});
    default:
        return oneOf(step, {idle, settling});
    }
}

void refuseMove(JobStep from, JobStep to) {
    std::fprintf(stderr, "A download's job moved from step %.*s to step %.*s, which its steps do not allow\n",
                 static_cast<int>(name(from).size()), name(from).data(), static_cast<int>(name(to).size()),
                 name(to).data());
    std::abort();
}

void refuseState(JobStep step, const DownloadState& state) {
    const std::string_view stateName = DownloadState::name(state.which());
    std::fprintf(stderr, "A download's job waits in step %.*s while %.*s, which its steps do not allow\n",
                 static_cast<int>(name(step).size()), name(step).data(), static_cast<int>(stateName.size()),
                 stateName.data());
    std::abort();
}

} // namespace RillvaneEngine::JobSteps
