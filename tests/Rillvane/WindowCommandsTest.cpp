/*
 * Sends the settings command through a real CommandCenter that holds the handlers of
 * WindowCommands, and checks the reply and the pane asked for.
 */
#include "Rillvane/WindowCommands.h"

#include "WindowsRecorder.h"

#include <gtest/gtest.h>

namespace {

using Rillvane::CommandCenter;

// Only the first word after the command counts, so the "x" is passed over. Letter case is ignored
// but spaces are not: "rules " names no pane and falls back to general.
TEST(WindowCommandsTest, SettingsOpensThePaneNamedInAnyLetterCaseAndGeneralOtherwise) {
    const std::pair<CommandCenter::Arguments, const char*> cases[] = {
        {{}, "settings general"},           {{"rules"}, "settings rules"},
        {{"Rules"}, "settings rules"},      {{"CONNECTIONS", "x"}, "settings connections"},
        {{"about"}, "settings about"},      {{"files"}, "settings files"},
        {{"nothing"}, "settings general"},  {{"rules "}, "settings general"}};
    for (const auto& [arguments, opened] : cases) {
        WindowsTesting::WindowsRecorder windows;
        Rillvane::WindowCommands commands(windows);
        CommandCenter center(commands.handlers());
        CommandCenter::Arguments request{"settings"};
        request.insert(request.end(), arguments.begin(), arguments.end());
        // Empty until the center answers, so a request left unanswered fails the comparison below.
        std::optional<CommandCenter::Reply> reply;
        center.run(request, [&](CommandCenter::Reply answer) { reply = std::move(answer); });
        EXPECT_EQ(reply, CommandCenter::Reply::done()) << opened;
        EXPECT_EQ(windows.opened, (std::vector<std::string>{opened}));
    }
}

} // namespace
