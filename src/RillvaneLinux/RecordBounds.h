#pragma once

#include "RillvaneCore/DownloadRecord.h"

#include <cstddef>
#include <optional>
#include <string>

// How long a saved record's texts can be and still be what this program wrote: a longer one is a damaged or
// hand-made record, set aside like any other that can't be trusted, rather than carried through the list, the
// windows and every save.
namespace Rillvane::RecordBounds {

// A file's name: the longest name a Linux file system holds.
inline constexpr std::size_t name = 255;
// Any link, the files' links too (the folder, the unfinished file, the finished one): a command holds at most 1 MiB,
// which bounds every link given, and no redirect or path comes near it.
inline constexpr std::size_t link = 1 << 20;
// A checksum's digits, and a differing digest's: SHA-256 has the most, 64.
inline constexpr std::size_t digest = 64;
// An entity tag or a Last-Modified date: libcurl takes at most 100 KiB in one header line.
inline constexpr std::size_t validator = 100 << 10;
// Any other text (a failed download's sentence, a folder rule's id): as long as a link.
inline constexpr std::size_t text = link;

// Why the record can't have been written by this program, naming its first text past its bound; absent when none is.
std::optional<std::string> exceeded(const RillvaneCore::DownloadRecord& record);

} // namespace Rillvane::RecordBounds
