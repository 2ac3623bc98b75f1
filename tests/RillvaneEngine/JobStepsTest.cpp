// The table of a download job's steps: which step may follow which, and the states each step may be waited in.

#include "RillvaneEngine/JobStep.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

using RillvaneCore::DownloadState;
using RillvaneEngine::JobStep;
namespace JobSteps = RillvaneEngine::JobSteps;
using Wait = DownloadState::Wait;

// Casts each number from 0 up to count, so it relies on the steps being numbered without gaps from
// zero. A step numbered outside that range would be missed by both loops of the walk from idle
// below.
std::vector<JobStep> allSteps() {
    std::vector<JobStep> steps;
    for (int i = 0; i < JobSteps::count; ++i) {
        steps.push_back(static_cast<JobStep>(i));
    }
    return steps;
}

std::string moveName(JobStep from, JobStep to) {
    return std::string(JobSteps::name(from)) + " -> " + std::string(JobSteps::name(to));
}

TEST(JobSteps, MovesTheJobMakesAreAllowedAndOthersRefused) {
    using enum JobStep;
    struct Case {
        JobStep from;
        JobStep to;
        bool allowed;
    };
    // A row reads from, to, allowed, and a pair holds in one direction: transferring to
    // takingWholeFile and the way back are two rows. The same step can also be refused a move by
    // one way and granted it by another, as transferring is refused from probing but allowed from
    // makingPartial.
    const std::vector<Case> cases{
        // A download's way from the probe to the notice of its finish.
        {idle, probing, true},
        {idle, awaitingServer, true},
        {awaitingServer, probing, true},
        {probing, makingPartial, true},
        {makingPartial, transferring, true},
        {transferring, takingWholeFile, true},
        {takingWholeFile, transferring, true},
        {idle, verifying, true},
        {verifying, moving, true},
        {moving, verifyingInPlace, true},
        {moving, settling, true},
        {verifyingInPlace, settling, true},
        // Failures, retries and the full disk.
        {transferring, retrying, true},
        {probing, retrying, true},
        {retrying, transferring, true},
        {retrying, probing, true},
        {idle, askingSpace, true},
        {verifying, probing, true},
        {moving, probing, true},
        // Resuming where the last run left a download.
        {idle, transferring, true},
        {idle, moving, true},
        {idle, settling, true},
        // Skipped steps: each needs the wait of the one between.
        {awaitingServer, makingPartial, false},
        {awaitingServer, transferring, false},
        {probing, transferring, false},
        {probing, verifying, false},
        {transferring, moving, false},
        {transferring, settling, false},
        {transferring, askingSpace, false}, // the full disk halts the transfers first
        {makingPartial, askingSpace, false},
        {askingSpace, transferring, false},
        {askingSpace, retrying, false},
        {verifying, settling, false},
        {moving, transferring, false},
        {verifyingInPlace, moving, false},
        {settling, transferring, false},
        // A step is entered once: entering it again would end the life its callbacks hold.
        {probing, probing, false},
        {retrying, retrying, false},
        {settling, settling, false},
    };
    for (const Case& c : cases) {
        // An EXPECT lets the rows after a wrong one still run. The move's name goes into the
        // message because the rows share this line, so the line number alone would not tell which
        // pair failed.
        EXPECT_EQ(JobSteps::mayMove(c.from, c.to), c.allowed) << moveName(c.from, c.to);
    }
}

// Searches the graph of allowed moves from idle, then asks two things of each step: that it can go
// back to idle, and that the search came to it. A step added to the enum without its moves fails
// here even if the table above has no row for it.
TEST(JobSteps, EveryStepHaltsAndIsReachedFromIdle) {
    // Holds the steps found so far, while open holds those whose own moves are still to be tried.
    // Idle starts in both, since it is where the walk begins.
    std::set<JobStep> reached{JobStep::idle};
    std::vector<JobStep> open{JobStep::idle};
    while (!open.empty()) {
        const JobStep from = open.back();
        open.pop_back();
        for (JobStep to : allSteps()) {
            // The insert is reached only for an allowed move, and its second is true only the
            // first time a step is found. A step is thus pushed at most once, and the loop ends
            // although the moves have circles such as transferring, retrying, transferring. From
            // idle the walk finds verifying, from there moving, and from there verifyingInPlace.
            if (JobSteps::mayMove(from, to) && reached.insert(to).second) {
                open.push_back(to);
            }
        }
    }
    for (JobStep step : allSteps()) {
        // Idle is among the steps looped over, so its move to itself has to be allowed, unlike
        // those of probing, retrying and settling in the table above.
        EXPECT_TRUE(JobSteps::mayMove(step, JobStep::idle)) << JobSteps::name(step) << " can't halt";
        EXPECT_TRUE(reached.contains(step)) << JobSteps::name(step) << " is never reached";
    }
}

TEST(JobSteps, EachStepIsWaitedInTheStatesItServes) {
    using enum JobStep;
    struct Case {
        JobStep step;
        DownloadState state;
        bool fits;
    };
    // One state can fit several steps and one step several states: finishing goes with moving and
    // verifyingInPlace, askingSpace with starting and downloading. For a waiting state the reason
    // counts too, as retrying fits the wait for a retry but not the wait for the network.
    const std::vector<Case> cases{
        {probing, DownloadState::starting(), true},
        {awaitingServer, DownloadState::starting(), true},
        {makingPartial, DownloadState::starting(), true},
        {askingSpace, DownloadState::starting(), true},
        {askingSpace, DownloadState::downloading(), true},
        {transferring, DownloadState::downloading(), true},
        {takingWholeFile, DownloadState::downloading(), true},
        {retrying, DownloadState::waiting(Wait::retrying), true},
        {verifying, DownloadState::verifying(), true},
        {moving, DownloadState::finishing(), true},
        {verifyingInPlace, DownloadState::finishing(), true},
        {settling, DownloadState::finished(), true},
        {idle, DownloadState::queued(), true},
        {idle, DownloadState::paused(), true},
        {idle, DownloadState::finished(), true},
        {idle, DownloadState::waiting(Wait::offline), true},
        {idle, DownloadState::waiting(Wait::linkExpired), true},

        {idle, DownloadState::starting(), false},
        {idle, DownloadState::downloading(), false},
        {idle, DownloadState::waiting(Wait::retrying), false},
        {transferring, DownloadState::starting(), false},
        {transferring, DownloadState::paused(), false},
        {probing, DownloadState::downloading(), false},
        {retrying, DownloadState::downloading(), false},
        {retrying, DownloadState::waiting(Wait::offline), false},
        {verifying, DownloadState::finishing(), false},
        {moving, DownloadState::finished(), false},
        {settling, DownloadState::finishing(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JobSteps::fits(c.step, c.state), c.fits)
            << JobSteps::name(c.step) << " while " << DownloadState::name(c.state.which());
    }
}

} // namespace
