#pragma once

#include "System/Url.h"

#include <QClipboard>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QMimeData;

// The one place that turns free text, text files and the clipboard into the web links to download: numbered series
// are expanded, only http and https links are kept, and repeats are dropped while the order is kept; every link
// found is given, however many. Stateless; safe on any thread.
namespace RillvaneShell::Links {

// The largest text file that is read, in bytes.
inline constexpr std::int64_t fileSizeLimit = 4'000'000;

// The http and https links written in the text, in order of first appearance, without repeats. A link starts with
// its scheme ("http://" or "https://" in any letter case) and ends before white space, a control character, "<",
// ">", a double quotation mark or a backtick; trailing sentence punctuation and closing brackets without their
// opening one are not part of it, so links at the end of a sentence, in parentheses or in angle brackets come out
// whole. Numbered series ("part[01-20].zip") stand for one link per number. Bytes that are not UTF-8 stay in a link
// as the escapes they stand for ("caf\xE9" gives "caf%E9"); a link that runs into a replacement character, which
// stands for bytes lost before the text came here, is left out rather than cut.
std::vector<System::Url> find(std::string_view text);

// The text of an argument that is one link written whole with spaces in it, its spaces as "%20": after any white
// space around it, it begins with "http://" or "https://" (any letter case), holds no white space but spaces, and no
// other link begins after one of them. Whoever quoted it meant one link; cut at its first space it would fetch
// another file. Absent for anything else, whose links `find` takes, each ending at white space.
std::optional<std::string> wholeLink(std::string_view argument);

// A series that stands for more links than one word gives (`RillvaneCore::NumberedRange::limit`): the word as
// written and how many links it stands for.
struct CutSeries {
    std::string word;
    std::int64_t count = 0;
};
// The links, the series that were cut short in finding them, and how many links were left out as repeats of one
// found before.
struct Found {
    std::vector<System::Url> links;
    std::vector<CutSeries> cut;
    std::int64_t repeats = 0;
};
// `find` and `findInFile`, telling the series they cut.
Found findTelling(std::string_view text);
Found findInFileTelling(const System::Url& file);
// The links in a text file: only a regular file of at most `fileSizeLimit` bytes whose name says it holds text is
// read, its bytes that are not UTF-8 kept as `find` keeps them. Anything else gives no links.
std::vector<System::Url> findInFile(const System::Url& file);
// The links the clipboard or a drop carries: its http and https links, then the links in its text files, then those
// in its plain text, without repeats.
std::vector<System::Url> findOn(const QMimeData& data);
// The links on the application's clipboard (`mode` selects the X11 primary selection), read as `findOn` reads
// data; none when it holds nothing. Main thread only, with the application object made.
std::vector<System::Url> findOnClipboard(QClipboard::Mode mode = QClipboard::Clipboard);

} // namespace RillvaneShell::Links
