#pragma once

// The real command-line tool asking the application a test started: its replies read as the JSON they are.

#include "System/Json.h"
#include "support/ToolRunner.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace AppTesting {

// The tool run in `folder` against the application already running for the test's HOME (RILLVANE_APP empty: the
// tool never starts one of its own).
inline ToolRunning::ToolRun runAppTool(const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
    return ToolRunning::runTool(arguments, folder, {{"RILLVANE_APP", ""}});
}

// The state command's object, or null when the application does not answer with one.
inline System::Json::Value appState(const std::filesystem::path& folder) {
    const ToolRunning::ToolRun run = runAppTool({"state"}, folder);
    return run.status == 0 ? System::Json::parse(run.out) : System::Json::Value(nullptr);
}

// The window of this title the state lists, or null.
inline System::Json::Value appWindow(const std::filesystem::path& folder, const std::string& title) {
    const System::Json::Value now = appState(folder);
    if (now.is_object()) {
        for (const auto& listed : now["windows"]) {
            if (listed["title"] == title) {
                return listed;
            }
        }
    }
    return nullptr;
}

// The list command's entry for download `id`, or null when it has none or the application does not answer.
inline System::Json::Value listEntry(const std::filesystem::path& folder, std::int64_t id) {
    const ToolRunning::ToolRun run = runAppTool({"list"}, folder);
    if (run.status != 0) {
        return nullptr;
    }
    for (const auto& item : System::Json::parse(run.out)) {
        if (item.value("id", -1) == id) {
            return item;
        }
    }
    return nullptr;
}

} // namespace AppTesting
