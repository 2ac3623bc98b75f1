// What the application reads of the engine: the download values through its views and the change subscriptions.

#include "EngineFixture.h"

namespace EngineTesting {
namespace {

using RillvaneCore::Piece;
using RillvaneEngine::DownloadStamp;
using RillvaneEngine::DownloadView;

class Views : public EngineTest {};

TEST_F(Views, AViewHoldsTheRecordAndTheLiveValuesOfItsMomentAndNoMore) {
    const Resource served = resource(4 * MiB);
    store->stored = {interrupted(1, served, {Piece{0, 2 * MiB, MiB}, Piece{2 * MiB, 4 * MiB, 0}})};
    startManager();
    for (int step = 0; step < 200 && !(state(1) == Case::downloading && get(1).connections() > 1); ++step) {
        run(0.05);
    }
    ASSERT_EQ(state(1), Case::downloading);

    const Download& live = get(1);
    const std::optional<DownloadView> view = views().view(1);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->id(), 1);
    EXPECT_EQ(view->record, live.record());
    EXPECT_EQ(view->speed, live.speed());
    EXPECT_EQ(view->secondsLeft, live.secondsLeft());
    EXPECT_EQ(view->connections, live.connections());
    EXPECT_GT(view->connections, 1);
    EXPECT_EQ(view->livePieces, live.livePieces());
    EXPECT_EQ(view->place, std::nullopt) << "a download that runs has no place in the queue";
    EXPECT_EQ(views().all(), std::vector<DownloadView>{*view});

    // A value: what the engine does next does not reach it.
    manager->pause(1);
    EXPECT_EQ(view->record.state, DownloadState::downloading());
    EXPECT_GT(view->connections, 1);
    const std::optional<DownloadView> paused = views().view(1);
    ASSERT_TRUE(paused.has_value());
    EXPECT_EQ(paused->record.state, DownloadState::paused());
    EXPECT_EQ(paused->connections, 0);
    EXPECT_EQ(paused->speed, 0);
    EXPECT_EQ(paused->secondsLeft, std::nullopt);

    EXPECT_EQ(views().view(2), std::nullopt) << "no download 2";
}

TEST_F(Views, EveryDownloadInListOrderWithItsPlaceInTheQueue) {
    DownloadRecord ahead = saved(3);
    ahead.queueOrder = -5;
    store->stored = {saved(1), saved(2, DownloadState::paused()), ahead, saved(4), saved(5)};
    Config one;
    one.simultaneous = 1;
    startManager(one); // the first in line, download 3, starts; nothing is served, so it stays starting

    const auto places = [this] {
        std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> found;
        for (const DownloadView& view : views().all()) {
            found.emplace_back(view.id(), view.place);
            EXPECT_EQ(views().view(view.id()), view);
        }
        return found;
    };
    // The moving ones, in list order, are the views of those starting or downloading.
    const auto moving = [this] {
        std::vector<DownloadView> running = views().all();
        std::erase_if(running, [](const DownloadView& view) { return !view.record.state.isRunning(); });
        EXPECT_EQ(views().moving(), running);
        std::vector<std::int64_t> ids;
        for (const DownloadView& view : running) {
            ids.push_back(view.id());
        }
        return ids;
    };
    using Places = std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>;
    EXPECT_EQ(state(3), Case::starting);
    EXPECT_EQ(moving(), std::vector<std::int64_t>{3});
    EXPECT_EQ(places(), (Places{{1, 1}, {2, std::nullopt}, {3, std::nullopt}, {4, 2}, {5, 3}}));
    EXPECT_EQ(queueIDs(), (std::vector<std::int64_t>{1, 4, 5}));

    manager->downloadNext(5);
    EXPECT_EQ(places(), (Places{{1, 2}, {2, std::nullopt}, {3, std::nullopt}, {4, 3}, {5, 1}}));
    manager->prioritize(4, true);
    EXPECT_EQ(places()[3], (std::pair<std::int64_t, std::optional<std::int64_t>>{4, std::nullopt}))
        << "a prioritized download starts at once, ahead of the queue";
    EXPECT_EQ(moving(), (std::vector<std::int64_t>{3, 4}));
}

TEST_F(Views, StampsAndTheQueueOrderAgreeWithTheViewsWithoutACopyOfAnyRecord) {
    startOffline({saved(1), saved(2, DownloadState::paused()), saved(3)});
    const auto stamps = [this] {
        std::vector<DownloadStamp> made;
        views().forEachStamp([&](const DownloadStamp& stamp) { made.push_back(stamp); });
        return made;
    };
    const auto stampsOfViews = [this] {
        std::vector<DownloadStamp> made;
        for (const DownloadView& view : views().all()) {
            made.push_back(DownloadStamp{.id = view.id(), .revision = view.revision, .running = view.running()});
        }
        return made;
    };
    EXPECT_EQ(stamps(), stampsOfViews());
    EXPECT_EQ(views().queueOrder(), queueIDs());
    EXPECT_EQ(views().count(), 3u);
    EXPECT_TRUE(views().contains(2));
    EXPECT_FALSE(views().contains(4));

    const std::uint64_t before = views().view(2)->revision;
    manager->downloadNext(3);
    manager->resume(2);
    EXPECT_GT(views().view(2)->revision, before) << "a changed record has a later revision";
    EXPECT_EQ(stamps(), stampsOfViews());
    EXPECT_EQ(views().queueOrder(), queueIDs());

    std::vector<std::int64_t> visited;
    views().forEach([&](const DownloadView& view) {
        visited.push_back(view.id());
        EXPECT_EQ(views().view(view.id()), view);
    });
    EXPECT_EQ(visited, (std::vector<std::int64_t>{1, 2, 3}));
    std::vector<DownloadView> queued = views().all();
    std::erase_if(queued, [](const DownloadView& view) { return view.record.state.which() != Case::queued; });
    EXPECT_FALSE(queued.empty());
    EXPECT_EQ(views().matching([](const DownloadRecord& record) { return record.state.which() == Case::queued; }),
              queued);
}

TEST_F(Views, AFinishedFileWithAnUncheckedChecksumHasNoCheckToComeOnceItIsGone) {
    const System::Url file = folder.appending("kept.bin");
    DownloadRecord unchecked = saved(1, DownloadState::finished());
    unchecked.file = file;
    unchecked.checksum = RillvaneCore::Checksum(RillvaneCore::Checksum::Algorithm::sha256, std::string(64, 'a'));
    DownloadRecord checked = unchecked;
    checked.id = 2;
    checked.checksumResult = RillvaneCore::ChecksumResult::matches();
    DownloadRecord plain = unchecked;
    plain.id = 3;
    plain.checksum.reset();
    DownloadRecord without = unchecked;
    without.id = 4;
    without.file.reset();
    files->put(file);
    startOffline({unchecked, checked, plain, without});

    const auto nothingLeft = [this] {
        std::vector<bool> found;
        for (const DownloadView& view : views().all()) {
            found.push_back(view.nothingLeftToCheck);
        }
        return found;
    };
    EXPECT_EQ(nothingLeft(), (std::vector<bool>{false, false, false, true}));
    // Nobody tells the engine the file went: it finds out when asked.
    files->remove(file, std::nullopt);
    EXPECT_EQ(nothingLeft(), (std::vector<bool>{true, false, false, true}));
    EXPECT_TRUE(views().view(1)->nothingLeftToCheck);
}

TEST_F(Views, ChangeSubscribersAreCalledInTheOrderTheySubscribedWhileTheyHoldTheirHandles) {
    startOffline({saved(1), saved(2), saved(3)});
    std::vector<std::string> heard;
    const MarblethCore::Subscription menu = manager->onChange([&] { heard.emplace_back("menu"); });
    std::optional<MarblethCore::Subscription> model = manager->onChange([&] { heard.emplace_back("model"); });
    const int before = changes;

    manager->pauseAll();
    EXPECT_EQ(heard, (std::vector<std::string>{"menu", "model"})) << "one call each for the whole batch";
    EXPECT_EQ(changes, before + 1) << "an earlier subscriber still hears";

    model.reset();
    manager->remove(2);
    EXPECT_EQ(heard, (std::vector<std::string>{"menu", "model", "menu"}));

    // A subscriber may end its own subscription while it is called, and one added meanwhile hears the next change.
    std::optional<MarblethCore::Subscription> once;
    std::optional<MarblethCore::Subscription> late;
    once = manager->onChange([&] {
        heard.emplace_back("once");
        once.reset();
        late = manager->onChange([&] { heard.emplace_back("late"); });
    });
    heard.clear();
    manager->remove(1);
    manager->remove(3);
    EXPECT_EQ(heard, (std::vector<std::string>{"menu", "once", "menu", "late"}));
}

} // namespace
} // namespace EngineTesting
