#pragma once

#include "RillvaneCore/AllowedActions.h"
#include "RillvaneCore/Checksum.h"
#include "RillvaneCore/DownloadState.h"
#include "RillvaneCore/Piece.h"
#include "RillvaneCore/Rules.h"
#include "RillvaneEngine/DownloadView.h"
#include "RillvaneEngine/LimitedNetwork.h"
#include "System/Date.h"
#include "System/Url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace RillvaneUI {

// What the Downloads window's rows, menu, details pane and sheets read of one download, made when one of them asks.
struct DownloadRow {
    std::int64_t id = 0;
    std::string name; // the record's name, else the one its link suggests
    RillvaneCore::DownloadState state;
    std::string status;
    // Progress from 0 to 1; absent while the size is not known.
    std::optional<double> fraction;
    std::optional<std::int64_t> size;
    std::int64_t done = 0; // over the live pieces
    int connections = 0;
    bool resumable = false;
    RillvaneCore::PieceList pieces; // live
    System::Url url = rootFile();   // as the user gave it, not the final link
    System::Url folder = rootFolder();
    std::optional<System::Url> file;
    System::Date added{};
    bool opensWebPage = false;
    std::optional<RillvaneCore::Checksum> checksum;
    std::optional<RillvaneCore::ChecksumResult> checksumResult;
    // The rule that routed it, while the settings still hold a rule with its id.
    std::optional<RillvaneCore::Rule> rule;
    std::optional<std::int64_t> place; // 1-based, while queued
    bool prioritized = false;
    // Finished with a checksum that was never checked, and nothing is at the file's path any more: no check will
    // come, so the window says so rather than "Checking…".
    bool nothingToCheck = false;

    // The row of a download as the engine shows it, with the settings' rules; `limitedNetwork` words the status;
    // `nothingToCheck` as `nothingLeftToCheck` found it.
    static DownloadRow make(const RillvaneEngine::DownloadView& download, const std::vector<RillvaneCore::Rule>& rules,
                            std::optional<RillvaneEngine::LimitedNetwork> limitedNetwork, bool nothingToCheck);
    // Finished with a checksum never checked, and nothing at the file's path: looks at the file system.
    static bool nothingLeftToCheck(const RillvaneCore::DownloadRecord& record);

    bool is(RillvaneCore::DownloadState::Case which) const { return state.which() == which; }
    bool waiting(RillvaneCore::DownloadState::Wait reason) const { return state.waitReason() == reason; }
    // What the engine does to it in its state, and so what the window offers.
    RillvaneCore::AllowedActions allowed() const { return RillvaneCore::allowedActions(state, file.has_value()); }

    friend bool operator==(const DownloadRow&, const DownloadRow&) = default;

private:
    // The links a row holds until it is made, each parsed once: the list makes rows by the thousand.
    static const System::Url& rootFile();
    static const System::Url& rootFolder();
};

// The progress of a download as the window shows it: the live done bytes over the size while downloading, capped
// to 0 … 1, else the record's own progress; absent while the size is not known or not a size.
std::optional<double> rowFraction(const RillvaneEngine::DownloadView& download);

} // namespace RillvaneUI
