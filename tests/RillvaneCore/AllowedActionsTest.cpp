// What a download allows in every state: the one table the engine, the command line, the tray menu and the
// Downloads window go by.

#include "RillvaneCore/AllowedActions.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace RillvaneCore {
namespace {

using Wait = DownloadState::Wait;

// The flags in a fixed order, so that a failing row names every flag at once: pause, pauseFirst, resume, retry,
// resumeWithAll, downloadNext, prioritize, updateLink, open, reveal, copyLink, remove.
std::string flags(const AllowedActions& a) {
    std::string made;
    for (bool flag : {a.pause, a.pauseFirst, a.resume, a.retry, a.resumeWithAll, a.downloadNext, a.prioritize,
                      a.updateLink, a.open, a.reveal, a.copyLink, a.remove}) {
        made += flag ? '1' : '.';
    }
    return made;
}

TEST(AllowedActionsTest, EveryStateAllowsWhatTheEngineDoes) {
    struct Row {
        const char* what;
        DownloadState state;
        bool hasFile;
        // pause, pauseFirst, resume, retry, resumeWithAll, downloadNext, prioritize, updateLink, open, reveal,
        // copyLink, remove
        const char* allowed;
    };
    const std::vector<Row> rows{
        {"queued", DownloadState::queued(), false, "11...111.111"},
        {"starting", DownloadState::starting(), false, "11....11.111"},
        {"downloading", DownloadState::downloading(), false, "11....11.111"},
        {"paused", DownloadState::paused(), false, "..1.1111.111"},
        {"waiting offline", DownloadState::waiting(Wait::offline), false, "111...11.111"},
        {"waiting to retry", DownloadState::waiting(Wait::retrying), false, "111.1.11.111"},
        {"waiting for a fresh link", DownloadState::waiting(Wait::linkExpired), false, "1.1....1.111"},
        {"held by a limited network", DownloadState::waiting(Wait::limitedNetwork), false, "1.1.1.11.111"},
        {"verifying", DownloadState::verifying(), false, ".......1.111"},
        {"finishing", DownloadState::finishing(), false, ".......1.111"},
        {"finished with its file", DownloadState::finished(), true, "........1111"},
        {"finished without a file", DownloadState::finished(), false, ".........111"},
        {"failed", DownloadState::failed("It broke."), false, "...11.11.111"},
        {"failed, a file named", DownloadState::failed("It broke."), true, "...11.11.111"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(flags(allowedActions(row.state, row.hasFile)), row.allowed) << row.what;
    }
}

} // namespace
} // namespace RillvaneCore
