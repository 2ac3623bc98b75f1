// The show word opens the Downloads window, on the download it names.

#include "RillvaneShell/ShowCommand.h"

#include "DownloadEngine.h"
#include "WindowsRecorder.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace DownloadTesting;

namespace {

TEST(ShowCommandTest, OpensTheDownloadsWindowOnTheDownloadItNames) {
    Engine engine(mixedList());
    WindowsTesting::WindowsRecorder windows;
    RillvaneShell::ShowCommand command(*engine.actions, windows);
    struct Case {
        std::vector<std::string> arguments;
        Reply reply;
        std::vector<std::string> opened;
    };
    // The argument is read as a number and the window is opened by that number, so "+003" opens
    // download 3. A number not in the list and a word that is no number get the same refusal,
    // which repeats what was typed, and no window opens.
    const std::vector<Case> cases = {
        {{}, Reply::done(), {"downloads"}},
        {{"3"}, Reply::done(), {"downloads 3"}},
        {{"+003"}, Reply::done(), {"downloads 3"}},
        {{"9"}, Reply::refused("No download 9. `rillvane list` shows their numbers."), {}},
        {{"x"}, Reply::refused("No download x. `rillvane list` shows their numbers."), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "no argument" : c.arguments.front());
        // One recorder serves all cases, so what the last one opened has to go first.
        windows.opened.clear();
        // No queue is run here: the handler has to answer before it returns, or the reply stays
        // empty and the comparison fails.
        std::optional<Reply> reply;
        command.handlers().at("show")(c.arguments, [&](Reply given) { reply = std::move(given); });
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(windows.opened, c.opened);
    }
}

} // namespace
