/*
 * Keeps a key-value store in memory as a JSON object and mirrors it to one file. An entry is an
 * object with a single member whose name tells the type: "data" holds base64 text, "string" plain
 * text. The constructor loads the file; reads then come from memory, while a change rewrites the
 * whole file before the call returns and is undone in memory if the write throws. mutex_ stays
 * held during that write, so the file's versions follow the order of the changes. A file whose
 * content cannot be used is set aside and the store starts empty.
 */
#include "System/Defaults.h"

#include "System/AtomicFile.h"
#include "System/Paths.h"
#include "System/ReadFile.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace System {
namespace {

using Json = nlohmann::json;

constexpr std::string_view dataTag = "data";
constexpr std::string_view stringTag = "string";

constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += base64Alphabet[v >> 18 & 63];
        out += base64Alphabet[v >> 12 & 63];
        out += base64Alphabet[v >> 6 & 63];
        out += base64Alphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    // The one or two bytes left are padded with zero bits. "M" (0x4D) gives v = 0x4D0000, indexes
    // 19 and 16, and so "TQ==".
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += base64Alphabet[v >> 18 & 63];
        out += base64Alphabet[v >> 12 & 63];
        out += rest == 2 ? base64Alphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// Strict: padded, canonical alphabet, no white space. Absent for anything else.
std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::array<int, 256> values{};
    // -1 marks bytes outside the alphabet, '=' among them, so padding anywhere but at the end of
    // the last group fails the lookup below.
    values.fill(-1);
    for (std::size_t i = 0; i < base64Alphabet.size(); ++i) {
        values[static_cast<unsigned char>(base64Alphabet[i])] = static_cast<int>(i);
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int padding = 0;
        if (last && text[i + 3] == '=') {
            padding = text[i + 2] == '=' ? 2 : 1;
        }
        unsigned v = 0;
        for (int j = 0; j < 4; ++j) {
            int digit = 0;
            // Padding places count as zero bits. "TQ==" gives 19 << 18 | 16 << 12 = 0x4D0000, of
            // which only the top byte, 0x4D, is kept.
            if (j < 4 - padding) {
                digit = values[static_cast<unsigned char>(text[i + j])];
                if (digit < 0) {
                    return std::nullopt;
                }
            }
            v = v << 6 | static_cast<unsigned>(digit);
        }
        out += static_cast<char>(v >> 16 & 0xFF);
        if (padding < 2) {
            out += static_cast<char>(v >> 8 & 0xFF);
        }
        if (padding < 1) {
            out += static_cast<char>(v & 0xFF);
        }
    }
    return out;
}

// The replace handler keeps dump from throwing on invalid UTF-8, which can still arrive in a key.
std::string serialize(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// A string as it will read back from the file: invalid UTF-8 is replaced there, so it is replaced here too.
std::string storable(std::string_view value) {
    return Json::parse(Json(std::string(value)).dump(-1, ' ', false, Json::error_handler_t::replace))
        .get<std::string>();
}

// The text under the tag, or null when the key is missing or its entry has another shape or type.
// The pointer leads into `entries`, so callers copy or decode the text before they release the
// lock.
const std::string* tagged(const Json& entries, std::string_view key, std::string_view tag) {
    auto entry = entries.find(key);
    if (entry == entries.end() || !entry->is_object() || entry->size() != 1) {
        return nullptr;
    }
    auto value = entry->find(tag);
    if (value == entry->end() || !value->is_string()) {
        return nullptr;
    }
    return value->get_ptr<const std::string*>();
}

// Renames the file to its name with ".corrupt" added, or "-2.corrupt", "-3.corrupt"... when a file set aside before
// has that name: never over it. A failure leaves the file where it is.
void setAside(const std::filesystem::path& file) {
    constexpr int attempts = 1000;
    for (int number = 1; number <= attempts; ++number) {
        std::filesystem::path aside = file;
        // For "defaults.json" the names tried are "defaults.json.corrupt", then
        // "defaults.json-2.corrupt" and so on.
        aside += number == 1 ? std::string(".corrupt") : "-" + std::to_string(number) + ".corrupt";
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            return;
        }
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the no-replace rename: look first.
            struct stat info {};
            // lstat also sees a dangling link, which counts as a taken name.
            if (::lstat(aside.c_str(), &info) == 0) {
                continue;
            }
            ::rename(file.c_str(), aside.c_str());
            return;
        }
        // Only a taken name is worth another number; other errors would not go away with a new
        // one.
        if (errno != EEXIST) {
            return;
        }
    }
}

} // namespace

Defaults::Defaults(std::filesystem::path file) : file_(std::move(file)), entries_(Json::object()) {
    load();
}

Defaults& Defaults::standard() {
    // Built on the first call, which also loads the file; later callers share the same instance
    // and its lock.
    static Defaults defaults(Paths::config() / "defaults.json");
    return defaults;
}

std::optional<std::string> Defaults::data(std::string_view key) const {
    std::lock_guard lock(mutex_);
    if (const std::string* encoded = tagged(entries_, key, dataTag)) {
        // Text that is not valid base64 reads as absent, just like a missing key.
        return base64Decode(*encoded);
    }
    return std::nullopt;
}

std::optional<std::string> Defaults::string(std::string_view key) const {
    std::lock_guard lock(mutex_);
    if (const std::string* value = tagged(entries_, key, stringTag)) {
        return *value;
    }
    return std::nullopt;
}

void Defaults::setData(std::string_view key, std::string_view bytes) {
    set(key, Json{{std::string(dataTag), base64Encode(bytes)}});
}

void Defaults::setString(std::string_view key, std::string_view value) {
    set(key, Json{{std::string(stringTag), storable(value)}});
}

void Defaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(key);
    // Nothing changes for an unknown key, so the file is not rewritten.
    if (entry == entries_.end()) {
        return;
    }
    // Moved out before the erase destroys it, so that a failed write can put it back.
    Json previous = std::move(*entry);
    entries_.erase(entry);
    try {
        write();
    } catch (...) {
        entries_[std::string(key)] = std::move(previous);
        throw;
    }
}

void Defaults::set(std::string_view key, Json entry) {
    std::lock_guard lock(mutex_);
    std::string name(key);
    auto existing = entries_.find(name);
    std::optional<Json> previous;
    if (existing != entries_.end()) {
        // This leaves a null value under the key, which the assignment below overwrites.
        previous = std::move(*existing);
    }
    entries_[name] = std::move(entry);
    try {
        write();
    } catch (...) {
        // The store keeps matching the file when the write fails.
        if (previous) {
            entries_[name] = std::move(*previous);
        } else {
            entries_.erase(name);
        }
        throw;
    }
}

// Called from the constructor, before another thread can have the object, so it takes no lock.
void Defaults::load() {
    std::optional<std::string> text;
    bool unreadable = false;
    try {
        text = readFile(file_);
    } catch (const std::filesystem::filesystem_error&) {
        unreadable = true;
    }
    // No text and no error leaves the store empty, with nothing to set aside.
    if (!unreadable && !text) {
        return;
    }
    if (!unreadable) {
        // A NUL would end the parser's input early, hiding whatever follows it.
        Json parsed = text->find('\0') == std::string::npos ? Json::parse(*text, nullptr, false) : Json();
        // A failed parse gives a discarded value instead of throwing, and text with a NUL gives
        // null. Neither is an object, nor is valid JSON such as an array, so they all go on to
        // setAside().
        if (parsed.is_object()) {
            entries_ = std::move(parsed);
            return;
        }
    }
    // Set aside rather than overwritten by the next set, so whatever was in it can still be looked at.
    setAside(file_);
}

// Takes no lock itself; set and remove call it with mutex_ held.
void Defaults::write() const {
    std::filesystem::path folder = file_.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    // writeAtomically does not create the folder, so it has to exist before the call below.
    Paths::ensureFolder(folder);
    std::string text = serialize(entries_);
    text += '\n';

    writeAtomically(file_, text);
}

} // namespace System
