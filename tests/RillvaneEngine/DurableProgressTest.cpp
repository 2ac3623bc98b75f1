#include "RillvaneEngine/DurableProgress.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using RillvaneCore::DownloadRecord;
using RillvaneCore::PieceList;
using RillvaneEngine::DurableProgress;
using RillvaneEngine::ListChanges;
using RillvaneEngine::PieceFile;
using RillvaneEngine::SavedRecord;

// A piece file whose syncs fail while `failing`.
class SyncingFile final : public PieceFile {
public:
    SyncingFile(std::string path, bool empty) : url_(System::Url::file(path)), empty_(empty) {}
    void write(std::span<const std::byte>, std::int64_t) override {}
    void sync() override {
        ++syncs;
        if (failing) {
            throw RillvaneEngine::FileError("Input/output error");
        }
    }
    void close() override {}
    const System::Url& url() const override { return url_; }
    bool startedEmpty() const override { return empty_; }

    bool failing = false;
    int syncs = 0;

private:
    System::Url url_;
    bool empty_;
};

SavedRecord running(std::int64_t id, const std::string& partial, std::int64_t done) {
    DownloadRecord made(id, *System::Url::parse("https://example.com/a.iso"), System::Url::file("/tmp/d", true),
                        std::nullopt, System::Date(std::chrono::seconds(1700000000)));
    made.partial = System::Url::file(partial);
    made.pieces = PieceList{{.start = 0, .end = 1000, .done = done}};
    return std::make_shared<const DownloadRecord>(made);
}

std::int64_t settledDone(DurableProgress& progress, std::vector<SavedRecord> records,
                         const std::vector<std::shared_ptr<PieceFile>>& files) {
    ListChanges changes;
    changes.written = std::move(records);
    changes = progress.settle(std::move(changes), files);
    progress.written(changes);
    return changes.written.front()->pieces.doneBytes();
}

// Saved progress never counts bytes whose sync has not succeeded: a failed sync keeps the download at what was last
// saved (the loaded list counting as saved) until it starts on a fresh file.
TEST(DurableProgressTest, AFailedSyncKeepsTheLastSavedProgressUntilAFreshFile) {
    DurableProgress progress;
    progress.loaded({running(1, "/tmp/d/a.rillvane", 100)});
    auto file = std::make_shared<SyncingFile>("/tmp/d/a.rillvane", false);
    EXPECT_EQ(settledDone(progress, {running(1, "/tmp/d/a.rillvane", 200)}, {file}), 200);
    file->failing = true;
    EXPECT_EQ(settledDone(progress, {running(1, "/tmp/d/a.rillvane", 300)}, {file}), 200);
    file->failing = false; // a failed sync sticks: the bytes it lost stay lost
    EXPECT_EQ(settledDone(progress, {running(1, "/tmp/d/a.rillvane", 400)}, {file}), 200);
    auto fresh = std::make_shared<SyncingFile>("/tmp/d/a.rillvane", true);
    EXPECT_EQ(settledDone(progress, {running(1, "/tmp/d/a.rillvane", 5)}, {fresh}), 5);
    EXPECT_EQ(fresh->syncs, 1);
}

} // namespace
