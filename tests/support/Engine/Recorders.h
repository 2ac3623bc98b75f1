#pragma once

#include "RillvaneEngine/Ports.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// A download store in memory that keeps every save. `load()` gives `stored`, which each save replaces, so a new
// manager over the same store starts from the list the last one saved.
class RecordingDownloadStore final : public RillvaneEngine::DownloadStore {
public:
    std::vector<RillvaneCore::DownloadRecord> stored;

    // The records of `stored`, as `loadShared` hands them.
    std::vector<RillvaneCore::DownloadRecord> load();
    // The records of `stored`, made once and kept as `handed`, as a store that keeps what it loaded.
    std::vector<RillvaneEngine::SavedRecord> loadShared() override;
    // Settles the changes through `durability` (which syncs the piece files) as the store's contract asks; applies
    // them to the list it keeps and keeps a copy of the whole list.
    void save(RillvaneEngine::ListChanges changes, std::vector<std::shared_ptr<RillvaneEngine::PieceFile>> syncing,
              std::shared_ptr<RillvaneEngine::ListDurability> durability) override;
    void flush() override { ++flushes_; }
    // Runs `done` at once, each save taking effect as it is made; while `holding`, keeps it for `releaseSaved`, as
    // a store still writing would.
    void whenSaved(std::function<void()> done) override;
    // Runs the held work in order (and what it holds meanwhile, once `holding` is off).
    void releaseSaved();

    bool holding = false;
    // The list as the saves made it, its records as the manager shares them (from `stored` at each load).
    std::vector<RillvaneEngine::SavedRecord> handed;
    // The changes of each save, as handed.
    std::vector<RillvaneEngine::ListChanges> changes;

    const std::vector<std::vector<RillvaneCore::DownloadRecord>>& saves() const { return saves_; }
    // The piece files each save was given to sync, counted per save.
    const std::vector<std::size_t>& synced() const { return synced_; }
    std::optional<std::vector<RillvaneCore::DownloadRecord>> lastSaved() const;
    int loads() const { return loads_; }
    int flushes() const { return flushes_; }
    // Saves made since the test last asked.
    std::size_t takeSaveCount();

private:
    std::vector<std::vector<RillvaneCore::DownloadRecord>> saves_;
    std::vector<std::size_t> synced_;
    int loads_ = 0;
    int flushes_ = 0;
    std::size_t counted_ = 0;
    std::vector<std::function<void()>> held_;
};

class RecordingPower final : public RillvaneEngine::PowerAssertion {
public:
    void keepAwake(bool awake) override { calls.push_back(awake); }
    bool awake() const { return !calls.empty() && calls.back(); }

    std::vector<bool> calls;
};

class RecordingNotifier final : public RillvaneEngine::Notifier {
public:
    enum class Kind { finished, failed, linkExpired };
    struct Note {
        Kind kind;
        RillvaneCore::DownloadRecord record;
        std::string reason; // for failed
    };

    void finished(const RillvaneCore::DownloadRecord& record) override {
        notes.push_back({Kind::finished, record, {}});
    }
    void failed(const RillvaneCore::DownloadRecord& record, const std::string& reason) override {
        notes.push_back({Kind::failed, record, reason});
    }
    void linkExpired(const RillvaneCore::DownloadRecord& record) override {
        notes.push_back({Kind::linkExpired, record, {}});
    }
    void addedTogether(const std::vector<std::int64_t>& ids) override { together.push_back(ids); }

    std::size_t count(Kind kind) const;

    std::vector<Note> notes;
    std::vector<std::vector<std::int64_t>> together; // each series told, in order
};

} // namespace TestSupport
