#pragma once

#include "System/Url.h"

#include <string_view>

// Whether opening a downloaded file would run it. The file's type is read from the shared MIME database twice, by
// its name and by its content, and either reading counts: a program renamed to a document's name still runs where
// something looks at its bytes, and a document renamed to a program's name runs through whatever handles that name
// (Wine, a Java runtime). Files that would run are shown in their folder, never opened. Anything that can't be read
// as a regular file, or has an execute bit, is taken as one that would run.
namespace RillvaneUI::RunnableFile {

bool wouldRun(const System::Url& file);

// Whether a desktop runs files of this MIME type (or of a type it inherits from) as programs.
bool runnableType(std::string_view typeName);

} // namespace RillvaneUI::RunnableFile
