#pragma once

#include "MarblethCore/AppIdentity.h"
#include "System/Date.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Finds the newest crash report of this application and turns it into a short plain-text summary: who crashed, on
// which system, with which exception, the messages left behind and the first frames of the crashed thread, with the
// home folder shown as "~". Reports are the two-line JSON files that CrashReporter writes: a header object on the
// first line, the body object after it, with the keys of CrashReportKeys. Stateless; safe on any thread. Nothing
// here throws or logs.
namespace MarblethCore::CrashReport {

struct Summary {
    std::filesystem::path url; // the report file
    System::Date date;         // the file's modification time, not the crash time written inside it
    std::string text;
};

// Where reports are written and read: $XDG_STATE_HOME/Rillvane/DiagnosticReports.
std::filesystem::path folder();

// The newest accepted report of AppIdentity::current() modified no earlier than one second before `since`, found in
// folder() and summarised with the user's home folder; absent when there is none.
std::optional<Summary> latest(System::Date since);
// The summary of one report file; absent when it is not a readable report of AppIdentity::current().
std::optional<std::string> summary(const std::filesystem::path& file);

// The same with everything given: the application, the folder searched and the home folder shown as "~" (an
// empty home, or "/", is not replaced).
std::optional<Summary> latest(System::Date since, const AppIdentity& app, const std::filesystem::path& folder,
                              std::string_view home);
std::optional<std::string> summary(const std::filesystem::path& file, const AppIdentity& app, std::string_view home);

} // namespace MarblethCore::CrashReport
