#include "RillvaneLinux/RecordCodec.h"

#include "RillvaneCore/DownloadRecord.h"
#include "System/Json.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

using RillvaneCore::Checksum;
using RillvaneCore::ChecksumResult;
using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using RillvaneCore::FileIdentity;
using RillvaneCore::Piece;
using RillvaneCore::PieceList;
using RillvaneCore::Validators;

System::Url link(const std::string& text) {
    return *System::Url::parse(text);
}

System::Date date(std::int64_t milliseconds) {
    return System::Date(std::chrono::milliseconds(milliseconds));
}

DownloadRecord plain() {
    return DownloadRecord(7, link("https://example.com/files/a.bin"), link("file:///home/me/Downloads/"), std::nullopt,
                          date(1'766'000'000'000));
}

// Every field present, with values that need escaping or care.
DownloadRecord full() {
    DownloadRecord record(std::numeric_limits<std::int64_t>::max(), link("https://example.com/a%20b?q=1&r=%22x%22"),
                          link("file:///home/me/T%C3%A9l%C3%A9chargements/"), link("https://example.com/page#top"),
                          date(1'766'000'000'123));
    record.finalURL = link("https://cdn.example.com/a%20b");
    record.name = "Café – 日本語 \"quoted\" back\\slash\ttab\nline\x01\x1f\x7f.txt";
    record.partial = link("file:///home/me/Downloads/a.bin.rillvane");
    record.partialIdentity = FileIdentity{-1, std::numeric_limits<std::int64_t>::min(), 1'766'000'000'123'456'789,
                                          "0123456789abcdef0123456789abcdef"};
    record.file = link("file:///home/me/Downloads/a.bin");
    record.size = 0;
    record.validators = Validators{"W/\"abc\\\"", "Sat, 26 Dec 2026 06:51:23 GMT"};
    record.resumable = true;
    record.pieces = PieceList{Piece{0, 99, 100}, Piece{100, 199, 3}, Piece{200, std::nullopt, 0}};
    record.state = DownloadState::failed("Le serveur a répondu « 404 » \"Not Found\"");
    record.completed = date(-86'400'001);
    record.opensWebPage = true;
    record.checksum = Checksum(Checksum::Algorithm::sha1, "0123456789abcdef0123456789abcdef01234567");
    record.checksumResult = ChecksumResult::differs("fedcba9876543210fedcba9876543210fedcba98");
    record.autoFolder = false;
    record.rule = "rule-✓-1";
    record.prioritized = true;
    record.queueOrder = -3;
    return record;
}

TEST(RecordCodecTest, RowTextIsWhatDumpingTheRecordsValueGives) {
    struct Case {
        const char* what;
        std::function<void(DownloadRecord&)> change;
        bool fromFull = false;
    };
    const std::vector<Case> cases{
        {"a new download", [](DownloadRecord&) {}},
        {"every field", [](DownloadRecord&) {}, true},
        {"downloading, one piece of unknown end",
         [](DownloadRecord& record) {
             record.state = DownloadState::downloading();
             record.pieces = PieceList{Piece{0, std::nullopt, 4096}};
         }},
        {"waiting to retry",
         [](DownloadRecord& record) { record.state = DownloadState::waiting({DownloadState::Wait::retrying}); }},
        {"waiting on a limited network",
         [](DownloadRecord& record) { record.state = DownloadState::waiting({DownloadState::Wait::limitedNetwork}); }},
        {"failed with no message", [](DownloadRecord& record) { record.state = DownloadState::failed(""); }},
        {"finished and matching its checksum",
         [](DownloadRecord& record) {
             record.state = DownloadState::finished();
             record.checksum = Checksum(Checksum::Algorithm::sha256, std::string(64, 'a'));
             record.checksumResult = ChecksumResult::matches();
             record.completed = date(1'766'000'999'999);
         },
         true},
        {"validators without either", [](DownloadRecord& record) { record.validators = Validators{}; }},
        {"a name of invalid UTF-8", [](DownloadRecord& record) { record.name = "bad \xff\xfe\xc3 end\xe2\x82"; }},
        {"many pieces",
         [](DownloadRecord& record) {
             std::vector<Piece> pieces;
             for (std::int64_t start = 0; start < 64 * 1024; start += 1024) {
                 pieces.push_back(Piece{start, start + 1023, start % 3 == 0 ? 1024 : start % 1000});
             }
             record.pieces = PieceList(std::move(pieces));
         }},
    };
    const auto dates = System::Json::DateCoding::iso8601();
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        DownloadRecord record = each.fromFull ? full() : plain();
        each.change(record);
        const std::string row = RillvaneLinux::RecordCodec::encodeRow(record);
        EXPECT_EQ(row, System::Json::dump(record.toJson(dates)));
        if (each.what != std::string("a name of invalid UTF-8")) {
            // What is written reads back as the same download, but for the dates' fractions of a second.
            DownloadRecord read = DownloadRecord::fromJson(System::Json::parse(row), dates);
            read.added = record.added;
            read.completed = record.completed;
            EXPECT_EQ(read, record);
        }
    }
}

} // namespace
