/*
 * Derives the flags from two inputs, the state's case and its wait reason, plus `hasFile` for
 * opening. The reason is absent unless the case is waiting, so a test on the reason also tests the
 * case. The record overload supplies both from a stored download.
 */
#include "RillvaneCore/AllowedActions.h"

#include "RillvaneCore/DownloadRecord.h"

namespace RillvaneCore {

using Case = DownloadState::Case;
using Wait = DownloadState::Wait;

AllowedActions allowedActions(const DownloadState& state, bool hasFile) {
    AllowedActions allowed;
    const Case which = state.which();
    const auto reason = state.waitReason();
    allowed.pause =
        which == Case::queued || which == Case::starting || which == Case::downloading || which == Case::waiting;
    // An absent reason differs from both values, so queued, starting and downloading keep this
    // flag.
    allowed.pauseFirst = allowed.pause && reason != Wait::limitedNetwork && reason != Wait::linkExpired;
    // A download waiting to retry tries again now.
    allowed.resume = which == Case::paused || reason.has_value();
    allowed.retry = which == Case::failed;
    // Not what waits for the network or a fresh link: resuming those would only fail again.
    allowed.resumeWithAll =
        which == Case::paused || which == Case::failed || reason == Wait::limitedNetwork || reason == Wait::retrying;
    allowed.downloadNext = which == Case::queued || which == Case::paused;
    // An absent reason passes the first test, so paused and failed downloads qualify too.
    allowed.prioritize =
        reason != Wait::linkExpired && which != Case::verifying && which != Case::finishing && which != Case::finished;
    allowed.updateLink = which != Case::finished;
    allowed.open = which == Case::finished && hasFile;
    return allowed;
}

AllowedActions allowedActions(const DownloadRecord& record) {
    return allowedActions(record.state, record.file.has_value());
}

} // namespace RillvaneCore
