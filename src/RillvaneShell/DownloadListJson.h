#pragma once

#include "RillvaneShell/DownloadActions.h"

#include <string>

// The list command's answer: every download as a JSON array of entries, in list order, keys sorted as the JSON dump
// writes them ("id", "name", "state", "url", "folder", "downloaded", "connections", "bytesPerSecond", and "size",
// "file", "reason", "checksum", "checksumMatches", "opensWebPage", "prioritized", "placeInLine" where they apply).
namespace RillvaneShell::DownloadListJson {

// The text of the array, made an entry at a time: a long list is held once, as text.
std::string text(const DownloadActions& actions);

} // namespace RillvaneShell::DownloadListJson
