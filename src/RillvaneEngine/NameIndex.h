#pragma once

#include "RillvaneEngine/ChangeJournal.h"
#include "System/Url.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace RillvaneEngine {

class Download;

// What a new name must avoid, looked up rather than walked for: the names that listed downloads not done hold in
// each folder, the partial files that any of them holds, and those not probed yet in the order of their ids (each
// will ask for the name its link suggests, worked out only when a later one asks). A queue of thousands would
// otherwise be walked whole for every download it starts.
//
// The index follows every change of a record: a download opened for change (`Download::edit`) notes itself on the
// change journal, whose downloads changed since the index last read it are read again before the next lookup. The
// list's owner clears the index whenever the list changes shape and adds each download anew.
class NameIndex {
public:
    using DownloadList = std::vector<std::unique_ptr<Download>>;

    // Reads on `journal` the downloads that changed, which it makes those added note their changes on.
    explicit NameIndex(ChangeJournal& journal) : journal_(journal), reader_(journal.join()) {}
    NameIndex(const NameIndex&) = delete;
    NameIndex& operator=(const NameIndex&) = delete;

    // Forgets every download, reading none of them: the list changed shape, and those that went are gone.
    void clear();
    // Reads a download new to the index and follows its record from then on.
    void add(Download& download);

    // Whether a listed download other than `asker` holds `name` in `folder`: one not done that has the name, or one
    // not probed yet that comes before `asker` (a lower id) and whose link suggests it.
    bool holdsName(const Download& asker, const System::Url& folder, const std::string& name);
    // Whether a listed download other than `asker` holds the partial file `partial`.
    bool holdsPartial(const Download& asker, const System::Url& partial);

    // What is wrong with the index, compared with one read afresh from `downloads`; empty when they agree.
    std::vector<std::string> faults(const DownloadList& downloads);

private:
    // What one download holds, as the index last read it.
    struct Keys {
        std::int64_t id = 0;
        std::string held;      // folder and name, when not done and named
        bool unprobed = false; // not done and not named yet
        std::string partial;   // its partial file, whenever it has one
        bool holdsAny() const { return !held.empty() || unprobed || !partial.empty(); }
        bool operator==(const Keys&) const = default;
    };
    static Keys keysOf(const Download& download);
    static std::string key(const System::Url& folder, const std::string& name);
    void insert(const Download& download, Keys keys);
    void erase(const Download& download);
    // Reads again every download noted as changed since the last time.
    void refresh();

    ChangeJournal& journal_;
    ChangeJournal::Reader reader_;
    std::unordered_map<const Download*, Keys> keys_;
    std::unordered_map<std::string, int> held_;
    std::set<std::pair<std::int64_t, const Download*>> unprobed_; // by id
    std::unordered_map<std::string, int> partials_;
};

} // namespace RillvaneEngine
