#pragma once

#include "RillvaneEngine/Download.h"
#include "RillvaneEngine/DownloadManager.h"
#include "support/Engine/LiveState.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace TestSupport {

// What is wrong with a download between two steps of the engine, one sentence per fault; empty when nothing is:
// pieces contiguous from 0 (only the last may be open-ended), done within each piece, transfers filed under the
// start of a piece (the probe under 0), an accepted transfer writing inside its piece into an open file, transfers
// only while starting or downloading, an open file only while downloading or waiting to retry, a retry timer only
// while downloading or waiting to retry, and connection limits of at least 1.
std::vector<std::string> downloadFaults(const RillvaneEngine::Download& download);
// The same for a download's live state as it stands.
std::vector<std::string> downloadFaults(const LiveState& live);

// The same for every download of a running manager (not after `stop()`, which leaves states as they were), and: the
// ticker pending exactly while a download starts or downloads, the keep-awake state following the keep-awake rule,
// at most one prioritized download, transfer tokens unique and below the next token, the per-server counts matching
// the transfers, a download at no transfer saying why (the per-server limit, or the retry it waits for), and each job
// waiting in a step its download's state allows; and the lists the manager keeps agreeing
// with the downloads (`DownloadManager::faults`: the saver's, the queue's and the name index's, and the change
// journal's entries and readers).
std::vector<std::string> managerFaults(const RillvaneEngine::DownloadManager& manager);

// What is wrong with starting `request` now, before the transfer is counted: every transfer, the probe included,
// takes one of the connections the per-server limit allows its server, so one may start only while fewer run there.
std::vector<std::string> startFaults(const RillvaneEngine::DownloadManager& manager,
                                     const RillvaneEngine::TransferRequest& request);

// For EXPECT_TRUE / ASSERT_TRUE after each step of a scenario.
testing::AssertionResult invariantsHold(const RillvaneEngine::Download& download);
testing::AssertionResult invariantsHold(const RillvaneEngine::DownloadManager& manager);

} // namespace TestSupport
