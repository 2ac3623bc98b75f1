#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace RillvaneEngine {

class Download;

// Where the downloads whose record was opened for change are noted, for several readers (the list saver, the name
// index, the change notices) that each read the downloads changed since their own last read.
//
// One list of entries in the order noted, and a cursor per reader past what it has read. A download is noted once
// per generation: while its entry is still unread by every reader, a further change notes nothing; once some reader
// has read past it, the next change moves it to the end (the old entry is cleared, so that each download has one
// entry and a reader meets it once). What every reader has read is dropped, and cleared entries are squeezed out
// once they outnumber the others: a read costs the changes made since that reader's last read, not the list's
// length. A download that goes clears its entry itself (`forget`), so that no reader meets a download that is gone.
class ChangeJournal {
public:
    using Reader = std::size_t;
    using DownloadList = std::vector<std::unique_ptr<Download>>;

    // What a download keeps of its entry here, which only the journal writes: the journal it notes its changes on,
    // once a reader of the list took it in, and the number of its entry there (0 before its first).
    struct Mark {
        ChangeJournal* journal = nullptr;
        std::uint64_t entry = 0;
    };

    ChangeJournal() = default;
    ChangeJournal(const ChangeJournal&) = delete;
    ChangeJournal& operator=(const ChangeJournal&) = delete;

    // A new reader, which reads the changes noted from now on.
    Reader join();
    // Makes the download note its changes here (leaving any other journal it noted them on).
    void attach(Download& download);
    // Notes the download as changed for every reader, unless it is already noted and unread by all of them.
    void note(Download& download);
    // Whether the entry numbered `entry` (a download's, 0 for none) is still unread by every reader, so that a change
    // of its download needs no note: the cheap test `Download::edit()` makes first.
    bool unreadByAll(std::uint64_t entry) const { return entry >= readTo_; }
    // The download goes: its entry is cleared and it notes nothing here any more.
    void forget(Download& download);

    // The downloads noted since the reader's last read, each once, in the order last noted; moves its cursor to the
    // end.
    std::vector<Download*> read(Reader reader);
    // Moves the reader's cursor to the end without reading: it looks at every download itself.
    void skip(Reader reader);
    // What `read` would give, leaving the cursor where it is; for consistency checks.
    std::vector<const Download*> unread(Reader reader) const;
    // The entries kept, cleared ones among them: what a read by the reader furthest behind walks at most.
    std::size_t kept() const { return entries_.size(); }

    // What is wrong with the journal, compared with the downloads of `downloads`: each must note its changes here,
    // each entry must name a listed download whose entry it is, the cleared entries must be counted, and each cursor
    // must be within the entries. Empty when all agree; for consistency checks and debugging.
    std::vector<std::string> faults(const DownloadList& downloads) const;

private:
    std::uint64_t end() const { return base_ + entries_.size(); }
    // Clears the download's entry, when it has one still kept.
    void clear(Download& download);
    // Drops what every reader has read, after a reader moved on.
    void trim();
    // Squeezes out the cleared entries once they outnumber the others, after one was cleared.
    void squeezeSoon();
    void squeeze();

    // The entry with sequence number `base_ + i` is `entries_[i]`; a cleared one is null. Numbers start at 1, so that
    // a download's 0 says it has no entry.
    std::deque<Download*> entries_;
    std::uint64_t base_ = 1;
    std::size_t cleared_ = 0;
    std::vector<std::uint64_t> cursors_; // per reader: the number of the first entry it has not read
    std::uint64_t readTo_ = 1;           // the furthest cursor: an entry before it was read by someone
};

} // namespace RillvaneEngine
