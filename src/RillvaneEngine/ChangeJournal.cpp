/*
 * Keeps one numbered queue of changed downloads, which several readers walk at their own pace.
 * note() appends at the end; read() collects from the reader's cursor and leaves the rest to
 * skip(), which moves the cursor and lets trim() drop what the slowest reader has passed. Clearing
 * leaves a null in place, so numbers stay valid until squeeze() closes the gaps and renumbers
 * entries, marks and cursors together. The journal holds plain pointers, so a download must be
 * forgotten before it is destroyed.
 */
#include "RillvaneEngine/ChangeJournal.h"

#include "RillvaneEngine/Download.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace RillvaneEngine {

namespace {

// Below this many cleared entries a squeeze would cost more than the walks over them it saves.
constexpr std::size_t fewCleared = 64;

} // namespace

ChangeJournal::Reader ChangeJournal::join() {
    cursors_.push_back(end());
    // The new cursor stands at the end, so it is the furthest one. Moving readTo_ there makes
    // earlier entries count as read, and the next change of such a download is noted again, where
    // this reader will meet it.
    readTo_ = end();
    return cursors_.size() - 1;
}

void ChangeJournal::attach(Download& download) {
    Mark& mark = download.journalMark();
    if (mark.journal == this) {
        return;
    }
    if (mark.journal != nullptr) {
        mark.journal->forget(download);
    }
    mark = Mark{.journal = this, .entry = 0};
}

void ChangeJournal::note(Download& download) {
    if (unreadByAll(download.journalMark().entry)) {
        return;
    }
    clear(download);
    // Taken only after clear(), which may squeeze and so move end(). It is the number the entry
    // gets from the push that follows.
    download.journalMark().entry = end();
    entries_.push_back(&download);
}

void ChangeJournal::forget(Download& download) {
    clear(download);
    download.journalMark() = Mark{};
}

void ChangeJournal::clear(Download& download) {
    const std::uint64_t entry = download.journalMark().entry;
    if (entry < base_) {
        return; // none, or read by every reader and dropped
    }
    // The download's mark still holds the old number here; both callers overwrite it straight
    // after.
    entries_[entry - base_] = nullptr;
    ++cleared_;
    squeezeSoon();
}

std::vector<Download*> ChangeJournal::read(Reader reader) {
    std::vector<Download*> found;
    for (std::uint64_t number = cursors_.at(reader); number < end(); ++number) {
        if (Download* download = entries_[number - base_]) {
            found.push_back(download);
        }
    }
    skip(reader);
    return found;
}

void ChangeJournal::skip(Reader reader) {
    cursors_.at(reader) = end();
    readTo_ = end();
    trim();
}

std::vector<const Download*> ChangeJournal::unread(Reader reader) const {
    std::vector<const Download*> found;
    for (std::uint64_t number = cursors_.at(reader); number < end(); ++number) {
        if (const Download* download = entries_[number - base_]) {
            found.push_back(download);
        }
    }
    return found;
}

void ChangeJournal::trim() {
    // Needs at least one reader, which skip() ensures by looking up its cursor first. Dropped
    // entries leave their downloads with a number below base_, which counts as having no entry.
    const std::uint64_t least = std::ranges::min(cursors_);
    while (base_ < least) {
        if (entries_.front() == nullptr) {
            --cleared_;
        }
        entries_.pop_front();
        ++base_;
    }
}

// With 65 cleared, 129 entries are squeezed (130 > 129) but 130 are not yet.
void ChangeJournal::squeezeSoon() {
    // Only once the cleared entries are the larger part, so that a squeeze costs no more than the clearings since the
    // last one.
    if (cleared_ > fewCleared && cleared_ * 2 > entries_.size()) {
        squeeze();
    }
}

void ChangeJournal::squeeze() {
    // The entries kept are numbered afresh from `base_`, in place; a number moves to that of the first entry kept at
    // or after it, which keeps every comparison between a download's entry and a cursor as it was.
    std::vector<std::uint64_t*> numbers;
    numbers.reserve(cursors_.size() + 1);
    for (std::uint64_t& cursor : cursors_) {
        numbers.push_back(&cursor);
    }
    numbers.push_back(&readTo_);
    std::ranges::sort(numbers, {}, [](const std::uint64_t* number) { return *number; });
    auto next = std::ranges::find_if(numbers, [&](const std::uint64_t* number) { return *number >= base_; });
    std::size_t kept = 0;
    // Runs one step past the last entry so that cursors standing at end() move too. Example: base_
    // 10, entries A, null, null, B, cursors 11 and 14. A stays 10, cursor 11 stays 11, B becomes
    // 11 and cursor 14 becomes 12, so the first reader still meets B next and the second still has
    // nothing to read.
    for (std::size_t at = 0; at <= entries_.size(); ++at) {
        for (; next != numbers.end() && **next == base_ + at; ++next) {
            **next = base_ + kept;
        }
        if (at < entries_.size() && entries_[at] != nullptr) {
            entries_[at]->journalMark().entry = base_ + kept;
            entries_[kept++] = entries_[at];
        }
    }
    entries_.resize(kept);
    cleared_ = 0;
}

std::vector<std::string> ChangeJournal::faults(const DownloadList& downloads) const {
    std::vector<std::string> faults;
    std::unordered_set<const Download*> listed;
    for (const auto& download : downloads) {
        listed.insert(download.get());
        const Mark& mark = download->journalMark();
        if (mark.journal != this) {
            faults.push_back(download->label() + " does not note its changes on the change journal");
        } else if (mark.entry >= base_ && (mark.entry >= end() || entries_[mark.entry - base_] != download.get())) {
            faults.push_back(download->label() + "'s entry in the change journal is not its own");
        }
    }
    std::size_t cleared = 0;
    for (std::size_t at = 0; at < entries_.size(); ++at) {
        const Download* download = entries_[at];
        if (download == nullptr) {
            ++cleared;
        } else if (!listed.contains(download)) {
            // Not read: it may be gone.
            faults.emplace_back("the change journal names a download that is not listed");
        } else if (download->journalMark().entry != base_ + at) {
            faults.push_back(download->label() + " is on the change journal more than once");
        }
    }
    if (cleared != cleared_) {
        faults.emplace_back("the change journal miscounts its cleared entries");
    }
    // With the cursors in range, base_ must equal the lowest and readTo_ the highest, as skip()
    // and trim() leave them. Without readers there is nothing to compare.
    if (std::ranges::any_of(cursors_, [&](std::uint64_t cursor) { return cursor < base_ || cursor > end(); })) {
        faults.emplace_back("a reader of the change journal is outside its entries");
    } else if (!cursors_.empty() && (std::ranges::min(cursors_) != base_ || std::ranges::max(cursors_) != readTo_)) {
        faults.emplace_back("the change journal keeps what every reader read, or misses its furthest reader");
    }
    return faults;
}

} // namespace RillvaneEngine
