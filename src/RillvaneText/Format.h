#pragma once

#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneCore/DownloadState.h"
#include "RillvaneEngine/DownloadView.h"
#include "RillvaneEngine/LimitedNetwork.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Every wording of a download's state, progress, speed, connections and time left, so that the windows, the menu,
// the command line and the diagnostics all say the same. Fixed texts are English; byte counts, ordinals, durations
// and dates come from the System formatters.
namespace RillvaneText::Format {

// What joins the parts of a status line: a space, a middle dot and a space.
inline constexpr std::string_view joiner = " \u00B7 ";

// The title of every command that shows a finished file in the file manager (row button, menu).
inline constexpr std::string_view showInFolder = "Show in Folder";

// The status line of a download, at its place in the engine's queue; `limitedNetwork` is the kind of limited network
// the engine reports now, absent when none.
std::string status(const RillvaneEngine::DownloadView& download,
                   std::optional<RillvaneEngine::LimitedNetwork> limitedNetwork);
// The status line of a queued download that moved in line from place `from` to `to` with its record as it was when
// its line read `status`: the same as `status()` gives, without the record. Absent when `status` is no queued line
// at `from`.
std::optional<std::string> requeued(std::string_view status, std::int64_t from, std::int64_t to);
// The bytes done, and " of " the size when it is known: "1.5 MB of 10 MB".
std::string progress(const RillvaneCore::DownloadRecord& record);
// A rate in bytes per second, cut to whole bytes, as a byte count with "/s". Rates that are not numbers count as 0,
// rates beyond the 64-bit range as its largest value.
std::string speed(double bytesPerSecond);
// The connection part of a downloading line: "1 connection", "4 connections", or "1 connection: the server sends
// it whole" while a server without ranges sends the file.
std::string connections(const RillvaneEngine::DownloadView& download);
// Why a download runs no connection: the per-server limit is taken up at `server`.
std::string waitingForConnection(const std::string& server);
// Why a downloading download runs no connection: its retry comes in `seconds`.
std::string tryingAgainIn(std::int64_t seconds);
// Why a download waits, where its state's name alone doesn't say: its failure's sentence, the retry it waits for,
// or the per-server limit that holds it at no connection; absent otherwise. What `list` gives as the reason, in
// the words of the status line.
std::optional<std::string> reason(const RillvaneCore::DownloadState& state, int connections,
                                  const std::optional<std::string>& waitingFor, std::optional<std::int64_t> retryIn);
// "1st", "2nd", …
std::string ordinal(std::int64_t number);
// The short machine-style name: "queued", …, "failed"; a waiting state by its reason: "offline", "retrying",
// "link-expired", "limited-network".
std::string stateName(const RillvaneCore::DownloadState& state);
// The digest in lines of 32 characters, joined by line feeds; the last line may be shorter.
std::string hexLines(std::string_view hex);

} // namespace RillvaneText::Format
