#pragma once

#include "RillvaneEngine/ChangeJournal.h"
#include "RillvaneEngine/Download.h"
#include "RillvaneEngine/DurableProgress.h"
#include "RillvaneEngine/ListChanges.h"
#include "RillvaneEngine/Ports.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace RillvaneEngine {

// Writes the engine's list through the store: at most once a turn of the engine's thread, looking only at the
// downloads changed since the last save (those it reads on the change journal, where a record opened for change notes
// its download), and
// syncing the open piece files and those closed since the last save before the list that counts their bytes: the
// store runs the saver's `DurableProgress` on its own thread before it writes, so that no record counts bytes whose
// sync failed.
// Hands the store only what changed (records written, ids removed, a new order), so that a save of a long list
// costs its changes, not the list's length.
class ListSaver {
public:
    using DownloadList = std::vector<std::unique_ptr<Download>>;

    // `downloads` is the engine's list and `journal` the one its downloads note their changes on, which both
    // outlive the saver.
    ListSaver(const DownloadList& downloads, ChangeJournal& journal, std::shared_ptr<DownloadStore> store,
              std::shared_ptr<Scheduler> scheduler);
    ListSaver(const ListSaver&) = delete;
    ListSaver& operator=(const ListSaver&) = delete;

    // Whether the saved list has been read; nothing is written over it before that.
    bool loaded() const { return loaded_; }
    // The list now in the engine is the one the store holds.
    void setLoaded();

    // Saves at the end of this turn, so that the changes of one turn make one save.
    void saveSoon();
    // Hands the list to the store now.
    void saveNow();
    // Runs `done` once every change made so far is in the saved list (or its saving failed).
    void whenSaved(std::function<void()> done);

    // Takes a download made for the end of the list into the saver's bookkeeping at `position`; it notes its changes
    // on the journal from then on.
    void place(Download& download, std::size_t position);
    // After the list changed shape: the next save looks at every download, and the positions start over.
    void reshape();

    // Makes `file` the download's open file, which every save syncs until it is closed.
    void holdFile(Download& download, std::shared_ptr<PieceFile> file);
    // Closes the download's open file; the next save syncs it before the list that counts its bytes is written.
    void closeFile(Download& download);

    // What is wrong with what the saver keeps of its last save, compared with the downloads as they stand: a
    // download not noted as changed since then must be in that list as it stands (what a save of every download
    // would hand the store), each one saved and changed since must be unread on the journal, and the downloads with
    // an open file must be known. Empty when all agree; for consistency checks and debugging.
    std::vector<std::string> faults() const;

private:
    // The record as the saved list holds it: a download held back by a limited network is saved as queued.
    static RillvaneCore::DownloadRecord asSaved(const RillvaneCore::DownloadRecord& record);
    // Whether the record's state holds only while the program runs, so that it is saved otherwise (`asSaved`).
    static bool heldOnlyHere(const RillvaneCore::DownloadRecord& record);
    // Matches the download's saved record to its record; true when that made a new saved record.
    static bool refreshSaved(Download& download);

    const DownloadList& downloads_;
    ChangeJournal& journal_;
    ChangeJournal::Reader reader_; // reads the downloads opened for change since the last save
    std::shared_ptr<DownloadStore> store_;
    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<DurableProgress> durable_ = std::make_shared<DurableProgress>(); // what each save settles through

    bool loaded_ = false;
    std::unique_ptr<Cancellable> saveTurn_;          // the save at the end of this turn, while one is due
    std::vector<std::function<void()>> afterSave_;   // whenSaved work waiting for that save to reach the store
    std::vector<std::shared_ptr<PieceFile>> closed_; // closed since the last save; that save syncs them too
    std::vector<Download*> withFile_;                // the downloads with an open file
    std::vector<std::int64_t> savedIds_;             // the ids of the list the store holds, in its order
    bool reshaped_ = true;                           // the list changed shape since the last save
    std::shared_ptr<ListSaver*> self_;               // what the timer of the turn's save holds, weakly
};

} // namespace RillvaneEngine
