#include "RillvaneEngine/NameIndex.h"

#include "RillvaneCore/FileName.h"
#include "RillvaneEngine/Download.h"

#include <utility>

namespace RillvaneEngine {

namespace {

void count(std::unordered_map<std::string, int>& counts, const std::string& key, int by) {
    if (key.empty()) {
        return;
    }
    auto found = counts.try_emplace(key, 0).first;
    found->second += by;
    if (found->second <= 0) {
        counts.erase(found);
    }
}

// How many holders a key has, less the asker itself when it is one of them.
int others(const std::unordered_map<std::string, int>& counts, const std::string& key, const std::string* own) {
    const auto found = counts.find(key);
    const int holders = found == counts.end() ? 0 : found->second;
    return holders - (own != nullptr && *own == key ? 1 : 0);
}

} // namespace

std::string NameIndex::key(const System::Url& folder, const std::string& name) {
    // A name holds no "/" and no NUL, so the pair reads back one way.
    std::string joined = folder.absoluteString();
    joined.push_back('\0');
    joined += name;
    return joined;
}

NameIndex::Keys NameIndex::keysOf(const Download& download) {
    const RillvaneCore::DownloadRecord& record = download.record();
    Keys keys;
    keys.id = record.id;
    if (record.partial) {
        keys.partial = record.partial->absoluteString();
    }
    if (record.state.holdsName()) {
        if (record.name) {
            keys.held = key(record.folder, *record.name);
        } else {
            keys.unprobed = true;
        }
    }
    return keys;
}

void NameIndex::clear() {
    // Those still listed are added again, each read then: the journal's entries so far need no reading.
    journal_.skip(reader_);
    keys_.clear();
    held_.clear();
    unprobed_.clear();
    partials_.clear();
}

void NameIndex::add(Download& download) {
    journal_.attach(download);
    erase(download);
    insert(download, keysOf(download));
}

void NameIndex::insert(const Download& download, Keys keys) {
    if (!keys.holdsAny()) {
        return;
    }
    count(held_, keys.held, 1);
    count(partials_, keys.partial, 1);
    if (keys.unprobed) {
        unprobed_.emplace(keys.id, &download);
    }
    keys_.insert_or_assign(&download, std::move(keys));
}

void NameIndex::erase(const Download& download) {
    const auto found = keys_.find(&download);
    if (found == keys_.end()) {
        return;
    }
    const Keys& keys = found->second;
    count(held_, keys.held, -1);
    count(partials_, keys.partial, -1);
    if (keys.unprobed) {
        unprobed_.erase({keys.id, &download});
    }
    keys_.erase(found);
}

void NameIndex::refresh() {
    for (Download* download : journal_.read(reader_)) {
        erase(*download);
        insert(*download, keysOf(*download));
    }
}

bool NameIndex::holdsName(const Download& asker, const System::Url& folder, const std::string& name) {
    refresh();
    const std::string wanted = key(folder, name);
    const auto own = keys_.find(&asker);
    if (others(held_, wanted, own == keys_.end() ? nullptr : &own->second.held) > 0) {
        return true;
    }
    // An earlier download that has not been probed yet reserves the name its link suggests. In queue order few or
    // none come before the asker, so the suggestions are worked out here rather than for every download listed.
    for (const auto& [id, other] : unprobed_) {
        if (id >= asker.id()) {
            break;
        }
        const RillvaneCore::DownloadRecord& record = other->record();
        if (other != &asker && record.folder == folder &&
            RillvaneCore::FileName::suggested(std::nullopt, record.url, std::nullopt) == name) {
            return true;
        }
    }
    return false;
}

bool NameIndex::holdsPartial(const Download& asker, const System::Url& partial) {
    refresh();
    const auto own = keys_.find(&asker);
    return others(partials_, partial.absoluteString(), own == keys_.end() ? nullptr : &own->second.partial) > 0;
}

std::vector<std::string> NameIndex::faults(const DownloadList& downloads) {
    refresh();
    std::vector<std::string> faults;
    std::size_t holding = 0;
    for (const auto& download : downloads) {
        const Keys expected = keysOf(*download);
        const auto found = keys_.find(download.get());
        const bool holds = expected.holdsAny();
        holding += holds ? 1 : 0;
        if (holds ? found == keys_.end() || !(found->second == expected) : found != keys_.end()) {
            faults.push_back(download->label() + " is not in the name index as its record stands");
        }
        if (download->journalMark().journal != &journal_) {
            faults.push_back(download->label() + " does not note its changes for the name index");
        }
    }
    if (keys_.size() != holding) {
        faults.emplace_back("the name index holds downloads that are not in the list");
    }
    return faults;
}

} // namespace RillvaneEngine
