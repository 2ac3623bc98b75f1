#pragma once

#include "RillvaneCore/DownloadRecord.h"

#include <string_view>
#include <sys/stat.h>

// Which file a partial file is, beyond its name. The device and inode numbers alone don't tell: ext4 gives a file
// made just after another went that one's inode number back, so a file deleted and made again by hand would pass
// for the download's own. Two things a new file can't share are added where the file system keeps them: its birth
// time (statx) and a random mark the store puts on the files it makes, in an extended attribute.
namespace RillvaneLinux::PartialIdentity {

// The extended attribute that holds a partial file's mark: random hexadecimal text, kept in the record beside it.
inline constexpr const char* markAttribute = "user.rillvane.partial";

// What an open file tells of itself.
struct Found {
    RillvaneCore::FileIdentity identity; // its mark absent when it has none, or none can be read
    bool marksKept = false;              // the file system told whether it has a mark: it keeps extended attributes
};

// The file's device and inode (from `facts`, its fstat), its birth time where statx gives one, and its mark.
Found read(int descriptor, const struct stat& facts);

// Whether the file found is the one `expected` names: the same device and inode, no birth time that differs where
// both tell one, and, when a mark is expected, that mark, unless the file system keeps none. A record saved before
// the birth time and the mark were kept is judged by the rest: the inode, and the birth time and mark it has.
bool isSame(const RillvaneCore::FileIdentity& expected, const Found& found);

// Puts a fresh mark on a file that has none, where its file system keeps them: a file the store makes, or one an
// earlier version made, the first time it is opened. What the file tells then; a failure leaves it unmarked.
Found marked(int descriptor, Found found);
// The same for a file the store has just made (`facts` its fstat), which carries no mark yet: nothing is read
// before the mark is put on.
Found markedFresh(int descriptor, const struct stat& facts);

} // namespace RillvaneLinux::PartialIdentity
