#pragma once

#include "Marbleth/CrashNote.h"
#include "Marbleth/Diagnostics.h"
#include "RillvaneEngine/Config.h"
#include "RillvaneEngine/DownloadView.h"
#include "RillvaneEngine/DownloadViews.h"
#include "RillvaneSettings/Settings.h"

#include <filesystem>
#include <string>

// What the crash note and the diagnostics report say of this application in particular: the note's three phrases,
// and a report section with the engine's network state, the settings and one line per download that never names a
// link, a folder or a file.
namespace RillvaneShell::RillvaneReport {

// The crash note's phrases.
const Marbleth::CrashNote::Wording& wording();

// Gives the crash note the wording and `present`, then the diagnostics report a gather operation that answers at
// once, on the asking thread, with the contribution of the engine behind `downloads` and of `settings`, which must
// outlive the gather (whoever configures clears it before they go). Main thread, once.
void configure(Marbleth::CrashNote::Notes& notes, Marbleth::CrashNote::Present present,
               RillvaneEngine::DownloadViews downloads, const RillvaneSettings::Settings& settings);

// The contribution for an engine's downloads and a settings value; a folder in the settings is shown with the home
// folder as "~".
Marbleth::Diagnostics::Contribution contribution(const RillvaneEngine::DownloadViews& downloads,
                                                 RillvaneEngine::Config config);

// One download's line: "download 3: downloading, 1 MB of 4 MB, resumable, 4 pieces, 4 connections, 1 MB/s".
std::string summary(const RillvaneEngine::DownloadView& download);

// A failure's reason as the report may carry it: the download's links, hosts and paths, its file's and partial
// file's names and the names of its folders below the home folder (or below the top folder, outside it), each
// replaced by Marbleth::Diagnostics::removedMarker, then any other link or path in `home` as the log loses them; the
// rest of the sentence as it stands. A name is replaced where it stands as a word of its own; one of fewer than
// three bytes is left, as it would take words of the sentence with it.
std::string withoutNames(const std::string& reason, const RillvaneCore::DownloadRecord& record,
                         const std::filesystem::path& home);

// A folder setting written the standard way: a leading "~" expanded, then the home folder at its start shown as "~".
std::string standardFolder(const std::string& folder, const std::filesystem::path& home);

} // namespace RillvaneShell::RillvaneReport
