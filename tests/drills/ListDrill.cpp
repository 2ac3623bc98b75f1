// A long list under load: 5,000 downloads added in five batches of 1,000 links from a scripted origin that refuses
// every one of them (404), so that adds, failures and saves pile up together, and the application killed outright
// in the middle of the third batch. After the restart every download that an `add` answered for is in the list,
// none twice, each with its own link; nothing is lost, and the application quits cleanly with no sanitizer report.

#include "Drill.h"
#include "support/ScriptedOrigin.h"

#include <csignal>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace Drills {
namespace {

using Clock = std::chrono::steady_clock;
using Origin = TestSupport::ScriptedOrigin;

constexpr int batches = 5;
constexpr int perBatch = 1000;
constexpr int killedIn = 2; // the third batch

// The ids an add answered for, in the order of its links; empty when it was not answered.
std::vector<std::int64_t> answeredIDs(const ToolRun& run) {
    std::vector<std::int64_t> ids;
    if (run.status != 0) {
        return ids;
    }
    std::istringstream lines(run.out);
    const std::string prefix = "Added download ";
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix)) {
            ids.push_back(std::stoll(line.substr(prefix.size())));
        }
    }
    return ids;
}

bool sanitizerReported(const std::string& output) {
    return output.find("ERROR: AddressSanitizer") != std::string::npos ||
           output.find("ERROR: LeakSanitizer") != std::string::npos ||
           output.find("runtime error:") != std::string::npos;
}

class ListDrill : public Drill {
protected:
    // Writes the batch's links into a file and gives them.
    std::vector<std::string> links(const Origin& origin, int batch, const std::filesystem::path& file) const {
        std::vector<std::string> made;
        std::ofstream out(file);
        for (int i = 0; i < perBatch; ++i) {
            made.push_back(origin.url("/batch" + std::to_string(batch) + "/file" + std::to_string(i) + ".bin"));
            out << made.back() << "\n";
        }
        return made;
    }
};

TEST_F(ListDrill, FiveThousandAddsWithAKillInTheMiddleLoseNothing) {
    const char* given = std::getenv("RILLVANE_DRILL_SEED");
    const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::mt19937 random(seed);
    const std::string why = "seed " + std::to_string(seed) + " (RILLVANE_DRILL_SEED repeats it)";
    const auto started = Clock::now();

    Origin origin("", {}, [](const Origin::Request&) {
        return Origin::Fault{.kind = Origin::Fault::Kind::status, .status = 404};
    });

    std::map<std::int64_t, std::string> answered; // id → the link its add was answered for
    std::string outputs;
    int unanswered = 0;
    auto record = [&](const std::vector<std::int64_t>& ids, const std::vector<std::string>& sent) {
        ASSERT_EQ(ids.size(), sent.size()) << why;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            ASSERT_TRUE(answered.emplace(ids[i], sent[i]).second) << why << ": id " << ids[i] << " answered twice";
        }
    };

    {
        AppProcess first(logFile("first"));
        ASSERT_TRUE(first.waitUntilServing()) << first.output();
        for (int batch = 0; batch <= killedIn; ++batch) {
            const auto file = work / ("batch" + std::to_string(batch) + ".txt");
            const auto sent = links(origin, batch, file);
            if (batch < killedIn) {
                const ToolRun added = tool({"add", file.string(), "--to", downloads.string()});
                ASSERT_EQ(added.status, 0) << why << ": " << added.err;
                record(answeredIDs(added), sent);
                // The refusals of this batch come in while the next is added.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                continue;
            }
            // The kill lands while this add is being taken in, saved or answered.
            auto adding = std::async(std::launch::async, [&] {
                return tool({"add", file.string(), "--to", downloads.string()});
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(random)));
            first.signal(SIGKILL);
            const ToolRun added = adding.get();
            const auto ids = answeredIDs(added);
            if (ids.empty()) {
                ++unanswered;
            } else {
                record(ids, sent);
            }
        }
        ASSERT_TRUE(first.waitForExit(10s).has_value());
        outputs += first.output();
    }

    AppProcess second(logFile("second"));
    ASSERT_TRUE(second.waitUntilServing(60s)) << why << "\n" << second.output();
    for (int batch = killedIn + 1; batch < batches; ++batch) {
        const auto file = work / ("batch" + std::to_string(batch) + ".txt");
        const auto sent = links(origin, batch, file);
        const ToolRun added = tool({"add", file.string(), "--to", downloads.string()});
        ASSERT_EQ(added.status, 0) << why << ": " << added.err;
        record(answeredIDs(added), sent);
    }

    // Every download answered for is listed once, with its own link; the refusals come in as they may.
    const auto listedByID = [&] {
        std::map<std::int64_t, std::string> found;
        std::size_t entries = 0;
        if (const auto all = listed()) {
            for (const auto& item : *all) {
                ++entries;
                found.emplace(item.at("id").get<std::int64_t>(), item.at("url").get<std::string>());
            }
        }
        EXPECT_EQ(found.size(), entries) << why << ": an id listed twice";
        return found;
    };
    const auto now = listedByID();
    std::size_t missing = 0;
    for (const auto& [id, link] : answered) {
        const auto found = now.find(id);
        if (found == now.end()) {
            ++missing;
            ADD_FAILURE() << why << ": download " << id << " (" << link << ") was answered for and is gone";
        } else {
            EXPECT_EQ(found->second, link) << why << ", download " << id;
        }
        if (missing > 5) {
            break;
        }
    }
    std::set<std::string> links;
    for (const auto& [id, link] : now) {
        EXPECT_TRUE(links.insert(link).second) << why << ": " << link << " is in the list twice";
    }

    second.signal(SIGTERM);
    EXPECT_EQ(second.waitForExit(60s), 0) << second.output();
    outputs += second.output();
    EXPECT_FALSE(sanitizerReported(outputs)) << outputs.substr(0, 4000);

    // What the quit saved holds them all too.
    std::set<std::int64_t> saved;
    const System::Json::Value list = savedList();
    for (const auto& item : list.at("downloads")) {
        saved.insert(item.at("id").get<std::int64_t>());
    }
    for (const auto& [id, link] : answered) {
        if (!saved.contains(id)) {
            ADD_FAILURE() << why << ": download " << id << " is not in the saved list";
            break;
        }
    }
    std::cout << "drill figures: " << answered.size() << " downloads answered for in " << batches << " adds of "
              << perBatch << " (" << unanswered << " add cut short by the kill), " << now.size() << " listed after "
              << "the restart, " << saved.size() << " saved at the quit, " << origin.served().size()
              << " requests refused, " << why << ", "
              << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count() << " s" << std::endl;
}

} // namespace
} // namespace Drills
