#include "RillvaneShell/DownloadListJson.h"

#include "RillvaneText/Format.h"
#include "System/Json.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace RillvaneShell::DownloadListJson {
namespace {

// Room taken for each entry of `list`'s answer, most are about half of it, and for the array's brackets and the
// answer's first line, so that the answer is written without moving.
constexpr std::size_t roomPerEntry = 1024;
constexpr std::size_t answerRoom = 16;

// A string's JSON text as the dump writes it. Printable ASCII other than the quote and the backslash is written as it
// stands, so only other strings go through the dump, whose escaping is slow for the many links and paths of a list.
void appendString(std::string& text, const std::string& value) {
    const bool plain =
        std::ranges::all_of(value, [](char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; });
    if (plain) {
        text += '"';
        text += value;
        text += '"';
    } else {
        text += System::Json::dump(System::Json::Value(value));
    }
}

// Whole bytes per second, toward zero, for a speed that is finite and not negative.
std::int64_t wholeRate(double rate) {
    if (!(rate > 0)) {
        return 0;
    }
    return rate >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(rate);
}

// Appends one download's entry, as the JSON dump writes it inside the list's array.
void appendEntry(std::string& text, const RillvaneEngine::DownloadView& download) {
    const RillvaneCore::DownloadRecord& record = download.record;
    // Written as the dump writes an object at the array's indentation: keys in sorted order, absent ones left out.
    bool first = true;
    const auto key = [&](std::string_view name) {
        text += first ? "{\n    \"" : ",\n    \"";
        first = false;
        text += name;
        text += "\": ";
    };
    const auto number = [&](std::string_view name, std::int64_t value) {
        key(name);
        text += std::to_string(value);
    };
    const auto string = [&](std::string_view name, const std::string& value) {
        key(name);
        appendString(text, value);
    };
    const auto boolean = [&](std::string_view name, bool value) {
        key(name);
        text += value ? "true" : "false";
    };
    number("bytesPerSecond", wholeRate(download.speed));
    if (record.checksum) {
        string("checksum", std::string(record.checksum->algorithm.rawValue()) + ":" + record.checksum->hex);
        if (record.checksumResult) {
            boolean("checksumMatches", record.checksumResult->isMatch());
        }
    }
    number("connections", download.connections);
    number("downloaded", record.doneBytes());
    if (record.file) {
        string("file", record.file->filePath().string());
    }
    string("folder", record.folder.filePath().string());
    number("id", record.id);
    string("name", record.displayName());
    if (record.opensWebPage.value_or(false)) {
        boolean("opensWebPage", true);
    }
    if (download.place) {
        number("placeInLine", *download.place);
    }
    if (record.prioritized.value_or(false)) {
        boolean("prioritized", true);
    }
    if (auto reason =
            RillvaneText::Format::reason(record.state, download.connections, download.waitingFor, download.retryIn)) {
        string("reason", *reason);
    }
    if (record.size) {
        number("size", *record.size);
    }
    string("state", RillvaneText::Format::stateName(record.state));
    // Shown without its password; `link` and the saved list keep the link whole.
    string("url", record.url.textWithoutPassword());
    text += "\n  }";
}

} // namespace

std::string text(const DownloadActions& actions) {
    // The text of the whole array dumped at once, made an entry at a time: a long list is held once, as text. Room
    // for it is taken first, generously: grown by doubling, a long list's text would hold its old and new buffers at
    // once, while room that is never written costs no memory.
    std::string text;
    text.reserve(actions.views().count() * roomPerEntry + answerRoom);
    actions.views().forEach([&](const RillvaneEngine::DownloadView& download) {
        text += text.empty() ? "[\n  " : ",\n  ";
        appendEntry(text, download);
    });
    text += text.empty() ? "[]" : "\n]";
    return text;
}

} // namespace RillvaneShell::DownloadListJson
