#include "RillvaneLinux/RecordCodec.h"

#include "System/Json.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <future>
#include <system_error>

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

std::string encodeRow(const DownloadRecord& record) {
    return System::Json::dump(record.toJson(System::Json::DateCoding::iso8601()));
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
