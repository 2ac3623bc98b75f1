#pragma once

#include "RillvaneCore/DownloadRecord.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// How the saved downloads are written as text: a record as the JSON of one database row, and the whole list of the
// earlier downloads.json file that the store moves into its database.
namespace RillvaneLinux::RecordCodec {

// A record's row text: its JSON form on one line.
std::string encodeRow(const RillvaneCore::DownloadRecord& record);

// The rows' records in their order, decoded on several threads over a long list; a row that can't be read has no
// record and its fault's words instead. Each text is let go as soon as it is decoded.
struct DecodedRows {
    std::vector<std::shared_ptr<RillvaneCore::DownloadRecord>> records;
    std::vector<std::string> failures;
};
DecodedRows decodeRows(std::vector<std::string>& texts);

// The records of a downloads.json text, each decoded on its own: a record that doesn't read is left out and its
// fault's words, with the download it was (or its place in the list) first, are in `failures`, in list order.
struct DecodedList {
    std::vector<std::shared_ptr<RillvaneCore::DownloadRecord>> records;
    std::vector<std::string> failures;
};
// Throws System::DecodingError for the text's fault or the list's; a record's fault leaves the others.
DecodedList decodeList(std::string_view text);

} // namespace RillvaneLinux::RecordCodec
