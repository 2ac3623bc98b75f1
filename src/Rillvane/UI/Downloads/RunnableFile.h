#pragma once

#include "System/Url.h"

// Whether opening a downloaded file would run it: a desktop entry, a script, an ELF program, an AppImage, or
// anything with an execute bit. Such files are shown in their folder, never opened. A file that can't be read is
// taken as one that would run.
namespace Rillvane::RunnableFile {

bool wouldRun(const System::Url& file);

} // namespace Rillvane::RunnableFile
