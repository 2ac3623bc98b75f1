#pragma once

// What every drill shares: a temporary HOME and XDG folders, the real application as a child process, the real
// command-line tool to drive it, and readers for what it leaves on disk.

#include "System/Json.h"
#include "support/AppProcess.h"
#include "support/Digest.h"
#include "support/Nginx.h"
#include "support/TempHome.h"
#include "support/ToolRunner.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace Drills {

using namespace std::chrono_literals;
using AppTesting::AppProcess;
using AppTesting::fileText;
using AppTesting::waitUntil;
using ToolRunning::ToolRun;

using TestSupport::sha256;

// The seed of every random choice a drill makes (what to serve, when to kill): RILLVANE_DRILL_SEED when it is set,
// so that a failed run can be repeated, else a fresh one. Chosen once per process, on first use, and printed then.
inline std::uint32_t drillSeed() {
    static const std::uint32_t seed = [] {
        const char* given = std::getenv("RILLVANE_DRILL_SEED");
        const std::uint32_t chosen = given != nullptr && *given != '\0'
                                         ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                                         : std::random_device{}();
        std::cout << "drill seed " << chosen << " (RILLVANE_DRILL_SEED=" << chosen << " repeats it)" << std::endl;
        return chosen;
    }();
    return seed;
}

// Where this process's ASan runtime was loaded from: the application is built the same way and needs it first in
// LD_PRELOAD, before the drill's library. Empty in a build without it.
inline std::string asanRuntime() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t at = line.find('/');
        if (at != std::string::npos && line.find("/libasan.so") != std::string::npos) {
            return line.substr(at);
        }
    }
    return "";
}

// The number in add's "Added download N", or -1 (with a failure) when the add didn't answer so.
inline std::int64_t addedId(const ToolRun& run) {
    const std::string prefix = "Added download ";
    if (run.status != 0 || !run.out.starts_with(prefix)) {
        ADD_FAILURE() << "add failed: " << run.status << " " << run.out << run.err;
        return -1;
    }
    return std::stoll(run.out.substr(prefix.size()));
}

class Drill : public testing::Test {
protected:
    TestSupport::TempHome home;
    std::filesystem::path work = home.root() / "work";
    std::filesystem::path downloads = home.root() / "downloads";

    void SetUp() override {
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(downloads);
    }

    std::filesystem::path logFile(const std::string& name) const { return work / (name + ".log"); }
    std::filesystem::path listFile() const { return home.data() / "Rillvane" / "downloads.json"; }
    std::filesystem::path defaultsFile() const { return home.config() / "Rillvane" / "defaults.json"; }
    std::filesystem::path socketFile() const { return home.runtime() / "Rillvane" / "control.sock"; }

    // The command-line tool, never starting an application of its own.
    ToolRun tool(const std::vector<std::string>& arguments) const {
        return ToolRunning::runTool(arguments, work, {{"RILLVANE_APP", ""}});
    }

    // What `list` reports, or absent when the application does not answer.
    std::optional<System::Json::Value> listed() const {
        const ToolRun run = tool({"list"});
        if (run.status != 0) {
            return std::nullopt;
        }
        try {
            return System::Json::parse(run.out);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // The list entry of a download, or null when it has none or the application does not answer.
    System::Json::Value entry(std::int64_t id) const {
        if (const auto all = listed()) {
            for (const auto& item : *all) {
                if (item.value("id", std::int64_t{-1}) == id) {
                    return item;
                }
            }
        }
        return nullptr;
    }

    std::string state(std::int64_t id) const {
        const System::Json::Value found = entry(id);
        return found.is_object() ? found.value("state", "") : "";
    }

    bool waitForState(std::int64_t id, const std::string& wanted, std::chrono::milliseconds timeout = 60s) const {
        return waitUntil([&] { return state(id) == wanted; }, timeout);
    }

    // The saved list as parsed JSON; throws when it is missing or unreadable.
    System::Json::Value savedList() const { return System::Json::parse(fileText(listFile())); }

    // Every file in a folder, by name.
    static std::vector<std::string> filesIn(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
            names.push_back(item.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace Drills
