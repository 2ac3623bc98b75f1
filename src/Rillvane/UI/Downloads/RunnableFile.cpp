/*
 * Decides by a chain of tests that can each end the search with true: the file's kind and execute
 * bits, its first four bytes, the ending of its name, and last the MIME database. Only a file that
 * gets past all the earlier tests is left to the MIME type's answer.
 */
#include "Rillvane/UI/Downloads/RunnableFile.h"

#include "System/Descriptor.h"
#include "System/Unicode.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <QString>
#include <array>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Rillvane::RunnableFile {
namespace {

// The types the desktop would hand to something that runs them, by name or content.
bool runnableType(const QMimeType& type) {
    static const std::array<const char*, 6> runnable = {
        "application/x-desktop",    "application/x-executable", "application/x-sharedlib",
        "application/x-shellscript", "application/x-appimage",  "application/vnd.appimage"};
    for (const char* name : runnable) {
        // inherits() matches the type itself and its descendants, so a script type derived from a
        // shell script counts too.
        if (type.inherits(QString::fromLatin1(name))) {
            return true;
        }
    }
    return false;
}

} // namespace

bool wouldRun(const System::Url& file) {
    const std::string path = file.filePath().string();
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a FIFO without a
    // writer from hanging the call. The checks on kind, mode and first bytes then use this one
    // descriptor.
    const System::Descriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!descriptor) {
        // Nothing there (or a link): nothing is opened either way, so showing the folder costs nothing.
        return true;
    }
    struct stat facts {};
    std::array<char, 4> head{};
    const bool known = ::fstat(descriptor.get(), &facts) == 0;
    // Stays -1 for anything but a regular file. An empty file gives 0, so neither signature test
    // matches and the name decides.
    const ssize_t read = known && S_ISREG(facts.st_mode) ? ::read(descriptor.get(), head.data(), head.size()) : -1;
    if (!known || !S_ISREG(facts.st_mode) || (facts.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
        return true;
    }
    if (read >= 2 && head[0] == '#' && head[1] == '!') {
        return true;
    }
    if (read == 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
        return true;
    }
    const std::string lowered = System::Unicode::lower(file.lastPathComponent());
    if (lowered.ends_with(".desktop") || lowered.ends_with(".appimage") || lowered.ends_with(".sh")) {
        return true;
    }
    const QMimeDatabase types;
    const QString name = QString::fromStdString(path);
    return runnableType(types.mimeTypeForFile(name, QMimeDatabase::MatchDefault));
}

} // namespace Rillvane::RunnableFile
