/*
 * Checks the download engine's state against rules that must hold between its steps, and describes
 * each breach in a line of text. The checks on one download work on a LiveState; managerFaults()
 * runs them for each download, adds the rules that span downloads, and compares the manager's
 * bookkeeping with totals it works out afresh. startFaults() stands apart and judges a single
 * request against its server's limit. The fault functions return lists, empty when all is well,
 * and invariantsHold() turns such a list into a GoogleTest result.
 */
#include "support/Engine/Invariants.h"

#include "RillvaneEngine/JobStep.h"
#include "support/Engine/LiveState.h"

#include <map>
#include <optional>
#include <set>

namespace TestSupport {
namespace {

using RillvaneCore::DownloadState;
using Case = DownloadState::Case;

// An end that is not set stands for a piece without a known end and reads "open" in the messages.
std::string optionalText(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string("open");
}

// Puts all faults into one failure, a line for each, so that a test shows every broken rule at
// once and not just the first.
testing::AssertionResult verdict(const std::vector<std::string>& faults) {
    if (faults.empty()) {
        return testing::AssertionSuccess();
    }
    testing::AssertionResult failure = testing::AssertionFailure();
    for (const std::string& fault : faults) {
        failure << "\n  " << fault;
    }
    return failure;
}

// The state is tested first, so the reason is asked for only when the download is waiting.
bool isWaitingToRetry(const DownloadState& state) {
    return state.which() == Case::waiting && state.waitReason() == DownloadState::Wait::retrying;
}

// Whether the job waits in a step its state allows and came there by a move the step table allows.
void stepFaults(const RillvaneEngine::Download& download, const LiveState& live, std::vector<std::string>& found) {
    namespace JobSteps = RillvaneEngine::JobSteps;
    const std::string name = "download " + std::to_string(download.id());
    if (!JobSteps::fits(live.step, live.record.state)) {
        found.push_back(name + ": its job waits in step " + std::string(JobSteps::name(live.step)) + " while " +
                        std::string(DownloadState::name(live.record.state.which())));
    }
    // Checked apart from the fit above: a job can be in a step that suits its state and still have
    // come there by a forbidden move.
    if (const auto from = download.job().previousStep(); !JobSteps::mayMove(from, live.step)) {
        found.push_back(name + ": its job moved from step " + std::string(JobSteps::name(from)) + " to step " +
                        std::string(JobSteps::name(live.step)));
    }
}

} // namespace

std::vector<std::string> downloadFaults(const RillvaneEngine::Download& download) {
    return downloadFaults(liveState(download));
}

// Carries on after a fault instead of stopping, so one broken state may be reported from several
// sides.
std::vector<std::string> downloadFaults(const LiveState& live) {
    std::vector<std::string> faults;
    const auto& record = live.record;
    auto fault = [&](const std::string& text) {
        faults.push_back("download " + std::to_string(record.id) + ": " + text);
    };
    const auto& pieces = record.pieces;
    const DownloadState& state = record.state;
    std::string stateName(DownloadState::name(state.which()));

    // The pieces must cover the file from 0 without gap or overlap, each starting where the one
    // before ends. With 0-100 followed by 120-200, piece 2 is reported as starting at 120 instead
    // of 100.
    std::optional<std::int64_t> expectedStart = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto& piece = pieces[i];
        std::string name = "piece " + std::to_string(i + 1);
        // The expected start is empty after an open-ended piece, so whatever follows one is a
        // fault wherever it starts.
        if (!expectedStart || piece.start != *expectedStart) {
            fault(name + " starts at " + std::to_string(piece.start) + " instead of " + optionalText(expectedStart));
        }
        if (!piece.end && i + 1 < pieces.size()) {
            fault(name + " is open-ended but not the last");
        }
        // An end equal to the start passes: an empty piece is allowed.
        if (piece.end && *piece.end < piece.start) {
            fault(name + " ends at " + std::to_string(*piece.end) + " before its start " + std::to_string(piece.start));
        }
        if (piece.done < 0) {
            fault(name + " has done " + std::to_string(piece.done));
        }
        // The upper bound applies only where the piece has a length; having done exactly that
        // length is a finished piece, not a fault.
        if (auto length = piece.length(); length && piece.done > *length) {
            fault(name + " has done " + std::to_string(piece.done) + " beyond its length " + std::to_string(*length));
        }
        expectedStart = piece.end;
    }

    int probes = 0;
    for (const auto& [key, active] : live.transfers) {
        std::string name = "the transfer under " + std::to_string(key);
        // The remaining checks are skipped for an entry without a transfer, so it is reported once
        // and is not counted as a probe.
        if (!active.transfer) {
            fault(name + " has no transfer");
            continue;
        }
        // Transfers are filed under the start of the piece they serve, so the key leads back to
        // the piece. A probe may run before there are pieces, and then has to be under 0.
        auto index = pieces.index(key);
        if (active.isProbe) {
            ++probes;
            if (key != 0) {
                fault("the probe is filed under " + std::to_string(key));
            }
        } else if (!index) {
            fault(name + " serves no piece");
        }
        // Once pieces exist this holds for the probe as well. A piece transfer with a wrong key is
        // then reported here and above.
        if (!index && !pieces.empty()) {
            fault(name + " is not at the start of a piece");
        }
        if (active.offset) {
            if (!live.file) {
                fault(name + " was accepted but the download has no open file");
            }
            if (index) {
                const auto& piece = pieces[*index];
                // The end itself is allowed, although it is the next piece's start: for piece
                // 100-200 an offset of 200 passes and 201 does not.
                if (*active.offset < piece.start || (piece.end && *active.offset > *piece.end)) {
                    fault(name + " was accepted at " + std::to_string(*active.offset) + ", outside its piece " +
                          std::to_string(piece.start) + "-" + optionalText(piece.end));
                }
            }
        }
    }
    if (probes > 1) {
        fault(std::to_string(probes) + " probes");
    }

    bool moving = state.which() == Case::starting || state.which() == Case::downloading;
    if (!live.transfers.empty() && !moving) {
        fault(std::to_string(live.transfers.size()) + " transfers while " + stateName);
    }
    // While starting, the division into pieces is not made yet, so the probe is the only kind of
    // transfer that may run.
    if (state.which() == Case::starting) {
        if (!pieces.empty()) {
            fault("starting with " + std::to_string(pieces.size()) + " pieces");
        }
        for (const auto& [key, active] : live.transfers) {
            if (!active.isProbe) {
                fault("starting with a piece transfer under " + std::to_string(key));
            }
        }
    }
    // An open file and a pending retry timer are bound to the same two situations: downloading, or
    // waiting in order to retry.
    bool fileAllowed = state.which() == Case::downloading || isWaitingToRetry(state);
    if (live.file && !fileAllowed) {
        fault("an open file while " + stateName);
    }
    if (live.retryPending && !fileAllowed) {
        fault("a retry timer while " + stateName);
    }
    if (live.connectionCap < 1) {
        fault("connection cap " + std::to_string(live.connectionCap));
    }
    if (live.target < 1) {
        fault("target " + std::to_string(live.target));
    }
    return faults;
}

// Totals are gathered in one pass over the downloads and compared with the manager's own figures
// only after the loop, since those cover all downloads together.
std::vector<std::string> managerFaults(const RillvaneEngine::DownloadManager& manager) {
    std::vector<std::string> faults;
    const RillvaneEngine::DownloadManager::Bookkeeping kept = manager.bookkeeping();
    bool moving = false;
    bool active = false;
    int prioritized = 0;
    // Shared by all downloads, because a token must be unique across the whole manager and not
    // just within one download.
    std::set<std::int64_t> tokens;
    std::map<std::optional<std::string>, int> servers;
    const std::int64_t nextToken = kept.nextToken;

    for (const RillvaneEngine::Download& download : manager.downloads()) {
        auto found = downloadFaults(download);
        const auto live = liveState(download);
        // A download that downloads on no connection, and could open one, waits for nothing but its server's limit:
        // it says so, and a connection freed there reaches it.
        if (live.record.state.which() == Case::downloading && live.transfers.empty() && !live.retryPending &&
            live.file && live.record.resumable && !live.record.pieces.allComplete() && !download.job().heldBackBy()) {
            found.push_back("downloading on no connection without a reason");
        }
        // The step that asks for space is left out: a download there may have a retry pending
        // without giving a time.
        if (live.record.state.which() == Case::downloading && live.transfers.empty() && live.retryPending &&
            live.step != RillvaneEngine::DownloadJob::Step::askingSpace && !download.job().retryingIn()) {
            found.push_back("downloading on no connection, waiting to retry, without saying when");
        }
        // A probe not sent waits for nothing but its server's limit: it says so, and a freed connection sends it.
        if (live.step == RillvaneEngine::DownloadJob::Step::awaitingServer &&
            (!live.transfers.empty() || !download.job().heldBackBy())) {
            found.push_back("download " + std::to_string(download.id()) +
                            ": its probe waits for a connection without its server's limit holding it back");
        }
        stepFaults(download, live, found);
        faults.insert(faults.end(), found.begin(), found.end());
        const auto& state = download.record().state;
        moving = moving || state.which() == Case::starting || state.which() == Case::downloading;
        active = active || state.isActive();
        prioritized += download.record().prioritized == true ? 1 : 0;
        for (const auto& [key, transfer] : live.transfers) {
            if (!tokens.insert(transfer.token).second) {
                // insert() reports false when the token is already in the set, which means another
                // running transfer has it.
                faults.push_back("token " + std::to_string(transfer.token) + " is used twice");
            }
            // Tokens count up from 1 and nextToken is not given out yet: with nextToken 5, the
            // valid ones are 1 to 4.
            if (transfer.token < 1 || transfer.token >= nextToken) {
                faults.push_back("token " + std::to_string(transfer.token) + " outside 1 ..< " +
                                 std::to_string(nextToken));
            }
        }
        // Indexing the map creates an entry, so a download without transfers must not get that
        // far: a server with a count of 0 would spoil the comparison at the end.
        if (!live.transfers.empty()) {
            servers[RillvaneEngine::PieceLedger::serverOf(download.record())] +=
                static_cast<int>(live.transfers.size());
        }
        // Looking the download up by its id must lead back to it; a missing result or one with
        // another id is a fault.
        const auto* first = manager.download(download.id());
        if (!first || first->id() != download.id()) {
            faults.push_back("download " + std::to_string(download.id()) + " is not found by its id");
        }
    }

    const auto saved = manager.faults();
    faults.insert(faults.end(), saved.begin(), saved.end());

    // Checked in both directions: a ticker must be pending exactly while some download is starting
    // or downloading.
    bool ticker = kept.ticking;
    if (ticker != moving) {
        faults.push_back(ticker ? "the ticker is pending though nothing starts or downloads"
                                : "no ticker is pending though a download starts or downloads");
    }
    // Needs both the setting and an active download. Turning the setting off while one is active
    // therefore has to release the computer as well.
    bool wanted = manager.config().keepAwake && active;
    if (kept.keptAwake != wanted) {
        faults.push_back(wanted ? "the computer is not kept awake though a download is active"
                                : "the computer is kept awake though it need not be");
    }
    if (prioritized > 1) {
        faults.push_back(std::to_string(prioritized) + " prioritized downloads");
    }
    // Servers whose count has dropped to 0 are left out, so that {a: 2, b: 0} in the bookkeeping
    // equals {a: 2} counted from the transfers.
    std::map<std::optional<std::string>, int> counted;
    for (const auto& [server, count] : kept.servers) {
        if (count != 0) {
            counted[server] = count;
        }
    }
    if (counted != servers) {
        faults.push_back("the per-server transfer counts do not match the running transfers");
    }
    return faults;
}

// Meant for the moment before the request is counted, as its own connection must not be among
// those running. With 4 allowed, 3 running gives no fault and 4 running gives one.
std::vector<std::string> startFaults(const RillvaneEngine::DownloadManager& manager,
                                     const RillvaneEngine::TransferRequest& request) {
    // Held in a local because the iterator found next points into it.
    const auto servers = manager.bookkeeping().servers;
    const auto found = servers.find(request.url.host());
    // A server without an entry has no connection running.
    const int running = found == servers.end() ? 0 : found->second;
    const int allowed = manager.config().connectionsPerServer;
    if (running < allowed) {
        return {};
    }
    return {request.label + " started with " + std::to_string(running) + " of the " + std::to_string(allowed) +
            " connections its server allows already running there"};
}

testing::AssertionResult invariantsHold(const RillvaneEngine::Download& download) {
    return verdict(downloadFaults(download));
}

testing::AssertionResult invariantsHold(const RillvaneEngine::DownloadManager& manager) {
    return verdict(managerFaults(manager));
}

} // namespace TestSupport
