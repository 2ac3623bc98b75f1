// The download actions as the windows call them: by id and with typed values, not through command words.

#include "RillvaneShell/DownloadActions.h"

#include "DownloadEngine.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace DownloadTesting;

namespace {

struct ActionCase {
    const char* what;
    std::function<Reply(RillvaneShell::DownloadActions&)> act;
    Reply reply;
    // Checks the engine afterwards; absent: nothing may have changed.
    std::function<void(const Engine&)> check = nullptr;
};

const std::string noDownload9 = "No download 9. `rillvane list` shows their numbers.";

TEST(DownloadActionsTest, CheckFirstThenActAndAnswerInSentences) {
    using Actions = RillvaneShell::DownloadActions;
    const std::vector<ActionCase> cases = {
        {"each action on a download that isn't there",
         [](Actions& a) {
             for (const Reply& reply : {a.pause(9), a.resume(9), a.remove(9), a.next(9), a.prioritize(9, true),
                                        a.prioritize(9, false), a.link(9, "https://a.com/new"),
                                        a.checksum(9, std::string_view(sha256Hex)), a.checksum(9, std::nullopt)}) {
                 EXPECT_EQ(reply, Reply::refused(noDownload9));
             }
             return Reply::done();
         },
         Reply::done()},
        {"an add with the page the links came from",
         [](Actions& a) {
             return a.add({url("https://a.com/1"), url("https://a.com/2")}, std::nullopt, std::nullopt,
                          url("https://a.com/page"));
         },
         Reply::done("Added download 8\nAdded download 9"),
         [](const Engine& engine) {
             for (std::int64_t id : {8, 9}) {
                 EXPECT_EQ(engine.record(id)->referrer, url("https://a.com/page"));
                 EXPECT_EQ(engine.record(id)->folder, engine.downloadFolder);
                 EXPECT_EQ(engine.record(id)->autoFolder, true);
             }
         }},
        {"an add without links", [](Actions& a) { return a.add({}, std::nullopt, std::nullopt); },
         Reply::refused("Give at least one http or https link: rillvane add <link>")},
        {"a pasted checksum line for a finished download",
         [](Actions& a) { return a.checksum(1, std::string_view("MD5 (file1.bin) = " + std::string(32, 'c'))); },
         Reply::done("Checking the finished file"),
         [](const Engine& engine) {
             EXPECT_EQ(engine.record(1)->checksum, Checksum(Checksum::Algorithm::md5, std::string(32, 'c')));
         }},
        {"text that holds no checksum", [](Actions& a) { return a.checksum(3, std::string_view("not one")); },
         Reply::refused(std::string(Actions::unknownChecksum))},
        {"a fresh link found in pasted text",
         [](Actions& a) { return a.link(4, "the new one: https://mirror.example/file4.bin, thanks"); }, Reply::done(),
         [](const Engine& engine) {
             EXPECT_EQ(engine.record(4)->url, url("https://mirror.example/file4.bin"));
             EXPECT_EQ(engine.state(4), Case::queued);
         }},
        {"a download that isn't waiting can't be next", [](Actions& a) { return a.next(5); },
         Reply::refused("Download 5 isn't waiting its turn or paused.")},
        {"a finished download can't go first", [](Actions& a) { return a.prioritize(1, true); },
         Reply::refused("Download 1 can't go first now: it's finished.")},
        {"its mark can always be taken away", [](Actions& a) { return a.prioritize(1, false); }, Reply::done(),
         [](const Engine& engine) { EXPECT_EQ(engine.state(1), Case::finished); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Engine engine(mixedList());
        const auto records = [&] {
            std::vector<DownloadRecord> all;
            for (const auto& view : engine.actions->views().all()) {
                all.push_back(view.record);
            }
            return all;
        };
        const auto unchanged = records();
        const auto saves = engine.store->saves().size();
        EXPECT_EQ(c.act(*engine.actions), c.reply);
        if (c.check) {
            c.check(engine);
        } else {
            EXPECT_EQ(records(), unchanged);
            EXPECT_EQ(engine.store->saves().size(), saves);
        }
    }
}

TEST(DownloadActionsTest, ReadsDownloadsAsViewsWithTheirPlacesInLine) {
    Engine engine(mixedList());
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> places;
    for (const auto& view : engine.actions->views().all()) {
        places.emplace_back(view.id(), view.place);
    }
    // 5 is starting (one download at a time); 6 and 7 wait in that order.
    EXPECT_EQ(places, (std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>{{1, std::nullopt},
                                                                                         {2, std::nullopt},
                                                                                         {3, std::nullopt},
                                                                                         {4, std::nullopt},
                                                                                         {5, std::nullopt},
                                                                                         {6, 1},
                                                                                         {7, 2}}));
    ASSERT_TRUE(engine.actions->views().view(7).has_value());
    EXPECT_EQ(engine.actions->views().view(7)->place, 2);
    EXPECT_EQ(engine.actions->views().view(9), std::nullopt);
}

} // namespace
