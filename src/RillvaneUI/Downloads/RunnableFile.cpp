#include "RillvaneUI/Downloads/RunnableFile.h"

#include "System/Descriptor.h"

#include <QByteArray>
#include <QList>
#include <QMimeDatabase>
#include <QMimeType>
#include <QString>
#include <array>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace RillvaneUI::RunnableFile {
namespace {

// Types a desktop hands to something that runs them; a type inheriting from one of them runs too (every script
// type of the database inherits from application/x-executable).
constexpr std::array<const char*, 23> runnableTypes = {
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-pie-executable",
    "application/x-shellscript",
    "application/x-desktop",
    "application/x-appimage",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-ms-ne-executable",
    "application/vnd.microsoft.portable-executable",
    "application/x-msi",
    "application/x-bat",
    "application/x-ms-shortcut",
    "application/x-mswinurl",
    "application/x-powershell",
    "text/vbscript",
    "text/x-ms-regedit",
    "application/x-java-archive",
    "application/x-java-jnlp-file",
    "application/x-java",
    "application/x-ms-wsh",
};

// JavaScript and JSON inherit from application/x-executable in the database, yet a desktop opens them in an
// editor or a browser.
constexpr const char* openedAsText = "application/ecmascript";

// Windows and DOS kinds that older shared MIME databases have no type for, named as newer ones name them, so that
// they are caught by name on every system. Content catches the rest (a PE program's "MZ", a script's "#!").
struct Glob {
    std::string_view suffix;
    const char* type;
};
constexpr std::array<Glob, 16> missingGlobs = {{
    {".bat", "application/x-bat"},
    {".cmd", "application/x-bat"},
    {".com", "application/x-ms-dos-executable"},
    {".scr", "application/x-ms-dos-executable"},
    {".pif", "application/x-ms-dos-executable"},
    {".cpl", "application/x-ms-dos-executable"},
    {".dll", "application/x-msdownload"},
    {".msp", "application/x-msi"},
    {".lnk", "application/x-ms-shortcut"},
    {".ps1", "application/x-powershell"},
    {".psm1", "application/x-powershell"},
    {".vbe", "text/vbscript"},
    {".wsf", "application/x-ms-wsh"},
    {".wsh", "application/x-ms-wsh"},
    {".hta", "application/x-ms-wsh"},
    {".jse", "application/x-ms-wsh"},
}};

// Enough of the head for every magic the database reads (an ISO image's marker sits at 32,769).
constexpr qsizetype headBytes = 65'536;

bool runs(const QMimeType& type) {
    if (!type.isValid()) {
        return false;
    }
    const QString asText = QString::fromLatin1(openedAsText);
    if (type.inherits(asText)) {
        return false;
    }
    for (const char* name : runnableTypes) {
        if (type.inherits(QString::fromLatin1(name))) {
            return true;
        }
    }
    return false;
}

bool endsWithFolded(const QString& name, std::string_view suffix) {
    return name.endsWith(QString::fromLatin1(suffix.data(), static_cast<qsizetype>(suffix.size())),
                         Qt::CaseInsensitive);
}

} // namespace

bool runnableType(std::string_view typeName) {
    const QMimeDatabase types;
    const QMimeType type =
        types.mimeTypeForName(QString::fromUtf8(typeName.data(), static_cast<qsizetype>(typeName.size())));
    if (type.isValid()) {
        return runs(type);
    }
    // A type this database lacks is runnable only when named as such.
    for (const char* name : runnableTypes) {
        if (typeName == name) {
            return true;
        }
    }
    return false;
}

bool wouldRun(const System::Url& file) {
    const std::string path = file.filePath().string();
    const System::Descriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!descriptor) {
        // Nothing there (or a link): nothing is opened either way, so showing the folder costs nothing.
        return true;
    }
    struct stat facts {};
    if (::fstat(descriptor.get(), &facts) != 0 || !S_ISREG(facts.st_mode) ||
        (facts.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
        return true;
    }
    // The head is read from the descriptor checked above, never through the name again.
    QByteArray head(headBytes, '\0');
    qsizetype filled = 0;
    while (filled < head.size()) {
        const ssize_t got =
            ::read(descriptor.get(), head.data() + filled, static_cast<std::size_t>(head.size() - filled));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return true;
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    head.truncate(filled);
    if (head.startsWith("#!") || head.startsWith("\177ELF")) {
        return true;
    }

    const QMimeDatabase types;
    if (runs(types.mimeTypeForData(head))) {
        return true;
    }
    const QString name = QString::fromStdString(file.lastPathComponent());
    for (const QMimeType& type : types.mimeTypesForFileName(name)) {
        if (runs(type)) {
            return true;
        }
    }
    for (const Glob& glob : missingGlobs) {
        if (endsWithFolded(name, glob.suffix) && runnableType(glob.type)) {
            return true;
        }
    }
    return false;
}

} // namespace RillvaneUI::RunnableFile
