#include "RillvaneLinux/RecordCodec.h"

#include "System/Json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <system_error>
#include <variant>

namespace RillvaneLinux::RecordCodec {

using RillvaneCore::DownloadRecord;

namespace {

// A record that doesn't read, as the log names it: by its id when it has a readable one, else by its place.
std::string recordLabel(const System::Json::Value& value, std::size_t place) {
    if (value.is_object()) {
        try {
            if (const auto id = System::Json::optionalInt64(value, "id")) {
                return "download " + std::to_string(*id);
            }
        } catch (const System::DecodingError&) {
            // an id that is no id: named by its place
        }
    }
    return "the record in place " + std::to_string(place);
}

} // namespace

namespace {

// Writes a record's row text straight from its fields, without building a tree of values first: a save writes a row
// for every download that changed, so this runs for every file at least twice. The text is what dumping the record's
// value gives, byte for byte: keys in byte order, no spaces, numbers in decimal, and strings escaped as the JSON
// library does; a string that isn't plain printable ASCII is left to the library itself.
class RowWriter {
public:
    explicit RowWriter(std::string& text) : text_(text) {}

    // Opens an object, or closes it; members go between.
    void open() {
        text_ += '{';
        first_ = true;
    }
    void close() {
        text_ += '}';
        first_ = false;
    }
    // The key of the next member, which `value`, `open` or the text written next completes.
    void key(std::string_view name) {
        if (!first_) {
            text_ += ',';
        }
        text_ += '"';
        text_ += name; // the keys are plain words
        text_ += "\":";
        first_ = false;
    }
    void value(std::int64_t number) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        text_.append(digits, end);
    }
    void value(bool flag) { text_ += flag ? "true" : "false"; }
    void value(std::string_view string) {
        const bool plain = std::all_of(string.begin(), string.end(),
                                       [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
        if (plain) {
            text_ += '"';
            text_ += string;
            text_ += '"';
        } else {
            text_ += System::Json::dump(System::Json::Value(std::string(string)));
        }
    }
    void value(const std::string& string) { value(std::string_view(string)); }
    // An array's items are written by `item`, separated here.
    template <typename Items, typename Item> void array(const Items& items, Item item) {
        text_ += '[';
        bool firstItem = true;
        for (const auto& each : items) {
            if (!firstItem) {
                text_ += ',';
            }
            firstItem = false;
            item(each);
        }
        text_ += ']';
        first_ = false;
    }

    template <typename T> void member(std::string_view name, const T& content) {
        key(name);
        value(content);
    }
    template <typename T> void optionalMember(std::string_view name, const std::optional<T>& content) {
        if (content) {
            member(name, *content);
        }
    }
    void optionalMember(std::string_view name, const std::optional<System::Url>& url) {
        if (url) {
            member(name, url->absoluteString());
        }
    }

private:
    std::string& text_;
    bool first_ = true;
};

void writePiece(RowWriter& writer, const RillvaneCore::Piece& piece) {
    writer.open();
    writer.member("done", piece.done);
    writer.optionalMember("end", piece.end);
    writer.member("start", piece.start);
    writer.close();
}

void writeState(RowWriter& writer, const RillvaneCore::DownloadState& state) {
    writer.open();
    writer.key(RillvaneCore::DownloadState::name(state.which()));
    writer.open();
    if (const auto reason = state.waitReason()) {
        writer.member("_0", reason->rawValue());
    } else if (const std::string* message = state.failureMessage()) {
        writer.member("_0", *message);
    }
    writer.close();
    writer.close();
}

} // namespace

std::string encodeRow(const DownloadRecord& record) {
    std::string text;
    text.reserve(512 + record.pieces.pieces().size() * 48);
    RowWriter writer(text);
    writer.open();
    // In the keys' byte order, as the library's objects keep them.
    writer.member("added", System::Dates::iso8601(record.added));
    writer.optionalMember("autoFolder", record.autoFolder);
    if (record.checksum) {
        writer.key("checksum");
        writer.open();
        writer.member("algorithm", record.checksum->algorithm.rawValue());
        writer.member("hex", record.checksum->hex);
        writer.close();
    }
    if (record.checksumResult) {
        writer.key("checksumResult");
        writer.open();
        if (const auto* differs = std::get_if<RillvaneCore::ChecksumResult::Differs>(&record.checksumResult->value)) {
            writer.key("differs");
            writer.open();
            writer.member("_0", differs->digest);
            writer.close();
        } else {
            writer.key("matches");
            writer.open();
            writer.close();
        }
        writer.close();
    }
    if (record.completed) {
        writer.member("completed", System::Dates::iso8601(*record.completed));
    }
    writer.optionalMember("file", record.file);
    writer.optionalMember("finalURL", record.finalURL);
    writer.member("folder", record.folder.absoluteString());
    writer.member("id", record.id);
    writer.optionalMember("name", record.name);
    writer.optionalMember("opensWebPage", record.opensWebPage);
    writer.optionalMember("partial", record.partial);
    if (record.partialIdentity) {
        writer.key("partialIdentity");
        writer.open();
        writer.optionalMember("born", record.partialIdentity->born);
        writer.member("device", record.partialIdentity->device);
        writer.member("inode", record.partialIdentity->inode);
        writer.optionalMember("mark", record.partialIdentity->mark);
        writer.close();
    }
    writer.key("pieces");
    writer.array(record.pieces.pieces(), [&](const RillvaneCore::Piece& piece) { writePiece(writer, piece); });
    writer.optionalMember("prioritized", record.prioritized);
    writer.optionalMember("queueOrder", record.queueOrder);
    writer.optionalMember("referrer", record.referrer);
    writer.member("resumable", record.resumable);
    writer.optionalMember("rule", record.rule);
    writer.optionalMember("size", record.size);
    writer.key("state");
    writeState(writer, record.state);
    writer.member("url", record.url.absoluteString());
    if (record.validators) {
        writer.key("validators");
        writer.open();
        writer.optionalMember("etag", record.validators->etag);
        writer.optionalMember("lastModified", record.validators->lastModified);
        writer.close();
    }
    writer.close();
#ifndef NDEBUG
    // Written by hand for speed, the row must be what the record's own JSON form dumps: a field added to the record
    // and not here would be lost from the saved list. Debug builds, every test among them, check each row.
    if (text != System::Json::dump(record.toJson(System::Json::DateCoding::iso8601()))) {
        std::fprintf(stderr, "RecordCodec::encodeRow differs from the record's JSON form: %s\n", text.c_str());
        std::abort();
    }
#endif
    return text;
}

DecodedRows decodeRows(std::vector<std::string>& texts) {
    // Decoding is most of a start's time over a long list: the rows are decoded in runs, each on a thread of its
    // own, each text let go as soon as it is decoded; records of one folder share its link within a run.
    DecodedRows decoded{std::vector<std::shared_ptr<DownloadRecord>>(texts.size()),
                        std::vector<std::string>(texts.size())};
    const auto decodeRun = [&](std::size_t from, std::size_t to) {
        const auto dates = System::Json::DateCoding::iso8601();
        const System::Url* folder = nullptr;
        for (std::size_t index = from; index < to; ++index) {
            try {
                decoded.records[index] = std::make_shared<DownloadRecord>(
                    DownloadRecord::fromJson(System::Json::parse(texts[index]), dates, folder));
                folder = &decoded.records[index]->folder;
            } catch (const std::exception& error) {
                decoded.failures[index] = error.what();
            }
            texts[index] = std::string();
        }
    };
    constexpr std::size_t rowsPerRun = 8192;
    const std::size_t runs = std::clamp<std::size_t>(texts.size() / rowsPerRun, 1, 8);
    const std::size_t length = (texts.size() + runs - 1) / runs;
    std::vector<std::future<void>> others;
    for (std::size_t run = 1; run < runs; ++run) {
        const std::size_t from = run * length;
        const std::size_t to = std::min(texts.size(), from + length);
        try {
            others.push_back(std::async(std::launch::async, decodeRun, from, to));
        } catch (const std::system_error&) {
            decodeRun(from, to); // no thread to be had: decoded here instead
        }
    }
    decodeRun(0, std::min(texts.size(), length));
    for (auto& other : others) {
        other.get();
    }
    return decoded;
}

DecodedList decodeList(std::string_view text) {
    // Each record is decoded as soon as it is read, so that a long list is never held as a tree of values beside its
    // text and its records. A record that doesn't read costs that record alone; the text's faults and the list's
    // still cost the list.
    const auto dates = System::Json::DateCoding::iso8601();
    DecodedList decoded;
    std::size_t place = 0;
    const auto item = [&](System::Json::Value&& value) {
        ++place;
        // Records of one folder share its link rather than each holding a copy.
        const System::Url* folder = decoded.records.empty() ? nullptr : &decoded.records.back()->folder;
        try {
            decoded.records.push_back(std::make_shared<DownloadRecord>(DownloadRecord::fromJson(value, dates, folder)));
        } catch (const System::DecodingError& error) {
            decoded.failures.push_back(recordLabel(value, place) + ": " + error.what());
        }
    };
    const auto restart = [&] {
        decoded = {};
        place = 0;
    };
    const System::Json::Value value = System::Json::parseItems(text, "downloads", item, restart);
    const System::Json::Value& saved = System::Json::asObject(value, "saved downloads");
    System::Json::requireInt64(saved, "version"); // any version reads, as long as it is there
    System::Json::requireArray(saved, "downloads");
    decoded.records.shrink_to_fit();
    return decoded;
}

} // namespace RillvaneLinux::RecordCodec
