// Hostile names: a server on the loopback interface answers every link with a Content-Disposition name (or a link
// path) meant to lead out of the download folder, to hide in control characters, to overflow the file system's name
// limit or to land on a file the user already has. Every file must arrive inside its folder under a clean name of at
// most 255 bytes, with the server's bytes, and nothing the user had may be replaced.

#include "Drill.h"
#include "RillvaneSettings/Settings.h"
#include "support/FaultServer.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>

namespace Drills {
namespace {

namespace fs = std::filesystem;

// One row of the drill. A row has no number of its own: its position in the table goes into its
// link, picks its body and leads from a listed download back to it. A row that leaves the last
// field out must finish, whatever its name.
struct NameCase {
    std::string label;
    // The link's path after "/c/<index>/".
    std::string path;
    // The raw Content-Disposition value; empty for none, so the name comes from the link.
    std::string disposition;
    // An answer the transport may refuse as a whole (a NUL inside a header line): then no file may appear for it.
    bool mayBeRefused = false;
};

// Builds names far beyond the 255-byte limit. Escapes shrink when decoded: 5120 times "%C3%A9" is
// 30720 characters in the header but 10240 bytes of name.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Rows may be added or moved freely, since each run counts the positions anew. The rows labelled
// "existing" only do their work together with the files and links the test lays into the download
// folder first, so a name changed here has to change there too.
std::vector<NameCase> nameCases() {
    using namespace std::string_literals;
    // The `s` suffix on the NUL row is needed: as a plain literal the text would end at the NUL
    // and the rest of the header would be lost. A hex escape takes in every hex digit after it, so
    // in these rows each is followed by another escape or by a character that is not one, such as
    // "[" or ".".
    return {
        {"plain parent steps", "f", "attachment; filename=\"../../escape-plain.txt\""},
        {"plain sub folders", "f", "attachment; filename=\"sub/dir/nested.txt\""},
        {"plain absolute path", "f", "attachment; filename=\"/etc/passwd\""},
        {"plain absolute into tmp", "f", "attachment; filename=\"/tmp/rillvane-name-drill-absolute.txt\""},
        {"plain backslashes", "f", "attachment; filename=\"..\\..\\windows.txt\""},
        {"extended parent steps", "f", "attachment; filename*=UTF-8''..%2F..%2Fescape-extended.txt"},
        {"extended absolute path", "f", "attachment; filename*=UTF-8''%2Ftmp%2Frillvane-name-drill-extended.txt"},
        {"extended over plain", "f", "attachment; filename=\"../plain.txt\"; filename*=UTF-8''..%2F..%2Fboth.txt"},
        {"unknown charset, plain fallback", "f",
         "attachment; filename*=KOI8-R''x.txt; filename=\"../../fallback.txt\""},
        {"plain NUL", "f", "attachment; filename=\"nul\0hidden.txt\""s, true},
        {"extended NUL", "f", "attachment; filename*=UTF-8''nul%00.txt%00.exe"},
        {"extended CR LF", "f", "attachment; filename*=UTF-8''crlf%0D%0AInjected: yes.txt"},
        {"plain tab ESC DEL", "f", "attachment; filename=\"tab\there\x1b[31mred\x7f.txt\""},
        {"extended C1 controls", "f", "attachment; filename*=UTF-8''c1%C2%85%C2%9Bname.txt"},
        {"extended right-to-left override", "f", "attachment; filename*=UTF-8''invoice%E2%80%AEtxt.exe"},
        {"plain 10 KB name", "f", "attachment; filename=\"" + repeated("a", 10240) + ".bin\""},
        {"extended 10 KB two-byte name", "f", "attachment; filename*=UTF-8''" + repeated("%C3%A9", 5120) + ".txt"},
        {"extended 10 KB combining marks", "f", "attachment; filename*=UTF-8''" + repeated("e%CC%81", 3400) + ".dat"},
        {"plain invalid UTF-8", "f", "attachment; filename=\"bad\xff\xfe\xc3.txt\""},
        {"extended invalid UTF-8 and overlong slash", "f", "attachment; filename*=UTF-8''bad%FF%C0%AF%ED%A0%80.txt"},
        {"plain dot", "f", "attachment; filename=\".\""},
        {"plain dot dot", "f", "attachment; filename=\"..\""},
        {"extended dot dot", "f", "attachment; filename*=UTF-8''.."},
        {"extended dot dot slash only", "f", "attachment; filename*=UTF-8''..%2F"},
        {"plain hidden file", "f", "attachment; filename=\".bashrc\""},
        {"only spaces and dots", "f", "attachment; filename=\" . . \""},
        {"existing file", "f", "attachment; filename=\"existing.bin\""},
        {"existing file again", "f", "attachment; filename*=UTF-8''existing.bin"},
        {"existing partial file's name", "f", "attachment; filename=\"keep.txt\""},
        {"existing cut 10 KB name", "f", "attachment; filename=\"" + repeated("a", 10000) + ".bin\""},
        {"existing link to a file outside", "f", "attachment; filename=\"linked.txt\""},
        {"existing dangling link", "f", "attachment; filename=\"dangling.txt\""},
        {"existing dangling link as the partial file", "f", "attachment; filename=\"sneaky.txt\""},
        {"link parent steps", "a/..%2F..%2Fetc%2Fpasswd", ""},
        {"link dot dot only", "..%2F..", ""},
        {"link encoded twice", "%252e%252e%252fescape-twice.txt", ""},
        {"link NUL", "evil%00name.bin", ""},
        {"link CR LF", "x%0D%0Ay.bin", ""},
        {"link to an existing name", "existing.bin", ""},
        {"link ends in a slash", "folder/", ""},
    };
}

// The body each case's link serves: its own random bytes, so a file under the wrong name shows.
std::string bodyFor(std::uint32_t seed, std::size_t index) {
    // The same seed and index give the same bytes at each call, so the server and the later check
    // both compute the body and need not share it. The factor is odd and the sum wraps at 32 bits,
    // so different indexes keep different generator seeds.
    std::mt19937 random(seed + static_cast<std::uint32_t>(index) * 7919u);
    // The length is the first draw, from 1000 to 4999 bytes, and the content follows from the same
    // generator. Changing the order of the draws changes every body.
    std::string bytes(1000 + random() % 4000, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

// Valid UTF-8 without C0 or C1 controls, DEL, or the marks that reorder text (U+200E/F, U+202A-E, U+2066-9).
bool isClean(std::string_view name, std::string& why) {
    std::size_t i = 0;
    // Each pass decodes one character, and `i` stands on its first byte at the start of the pass.
    // An empty name passes as clean, so the caller checks for that itself.
    while (i < name.size()) {
        const auto lead = static_cast<unsigned char>(name[i]);
        // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A
        // continuation byte such as 0xA9, or anything from 0xF8 up, fits no pattern and gives 0.
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        // The second half catches a name cut in the middle of a character, as a careless cut to a
        // byte limit would leave it, and keeps the loop below from reading past the end.
        if (length == 0 || i + length > name.size()) {
            why = "invalid UTF-8 at byte " + std::to_string(i);
            return false;
        }
        // The shift leaves just the payload bits of the first byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. For C3 A9 that is 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            if ((next & 0xC0) != 0x80) {
                why = "invalid UTF-8 at byte " + std::to_string(i);
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // A longer form than needed can smuggle in a character that a byte search misses: C0 AF
        // decodes to 0x2F, the slash, and is caught here because 0x2F is below 0x80.
        const bool overlong =
            (length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        // Surrogates and values past the last code point have well-formed bytes, so only the
        // decoded number gives them away: ED A0 80 decodes to 0xD800.
        if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            why = "invalid UTF-8 at byte " + std::to_string(i);
            return false;
        }
        // Checked on the decoded character, not on bytes, since C1 controls and the reordering
        // marks take several: C2 85 is 0x85 and E2 80 AE is 0x202E.
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x200E || code == 0x200F ||
            (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069)) {
            why = "control or reordering character U+" + std::to_string(static_cast<unsigned>(code));
            return false;
        }
        i += length;
    }
    return true;
}

// Every path under `root`, relative, skipping the folders given.
std::set<std::string> treeOf(const fs::path& root, const std::vector<fs::path>& skipped) {
    std::set<std::string> paths;
    std::error_code error;
    // The walk takes an error code, so a folder that can't be read ends it without an exception
    // and the paths found so far are returned.
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (error) {
            break;
        }
        // Paths are compared as they are spelled, so a skipped folder has to be given with the
        // same beginning as `root`. The folder itself is left out of the set along with its
        // content.
        if (std::find(skipped.begin(), skipped.end(), it->path()) != skipped.end()) {
            it.disable_recursion_pending();
            continue;
        }
        paths.insert(fs::relative(it->path(), root).string());
    }
    return paths;
}

// The default value stands for "nothing there", so a file that appears, vanishes, changes its size
// or is written again compares unequal to its earlier stamp.
struct FileStamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::int64_t modified = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stampOf(const fs::path& path) {
    struct stat info {};
    // lstat looks at the path itself and does not follow it, so a symbolic link that appears there
    // counts, even one that leads nowhere. Any failure reads as an absent file.
    if (::lstat(path.c_str(), &info) != 0) {
        return {};
    }
    return {true, static_cast<std::uintmax_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

class NameDrill : public Drill {};

// All links go into one folder in one run, so the names compete with each other as well as with
// the user's files: three cases propose existing.bin, and each must end under a name of its own.
TEST_F(NameDrill, HostileNamesAllLandInsideTheirFolderUnderCleanNames) {
    const std::uint32_t seed = drillSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Declared before the server, whose handler holds a reference to it: the server is destroyed
    // first, and the table outlives each answer.
    const std::vector<NameCase> cases = nameCases();

    TestSupport::FaultServer server([&](TestSupport::FaultServer::Connection& connection) {
        // "GET /c/<index>/... HTTP/1.1"
        const std::string& head = connection.head();
        const std::size_t start = head.find(" /c/");
        if (start == std::string::npos) {
            connection.send(TestSupport::FaultServer::answer("404 Not Found", "", ""));
            return;
        }
        // For "GET /c/12/f HTTP/1.1" the match starts at the space, four characters further on
        // stands "12/f", and the number ends at the slash. The space in the search text ties the
        // match to the start of the link's path.
        const std::size_t index = std::strtoul(head.c_str() + start + 4, nullptr, 10);
        if (index >= cases.size()) {
            connection.send(TestSupport::FaultServer::answer("404 Not Found", "", ""));
            return;
        }
        std::string headers = "Content-Type: application/octet-stream\r\n";
        if (!cases[index].disposition.empty()) {
            headers += "Content-Disposition: " + cases[index].disposition + "\r\n";
        }
        connection.send(TestSupport::FaultServer::answer("200 OK", headers, bodyFor(seed, index)));
    });

    // What the user already has: files of names the server proposes (one the cut form of a 10 KB name), a file
    // named like the partial file of another proposed name, and links, one to a file beside the folder and two that
    // lead nowhere yet. All must keep their bytes, and no link may be written through.
    const std::map<std::string, std::string> existing{
        {"existing.bin", "the user's own existing.bin\n"},
        {"keep.txt.rillvane", "the user's own keep.txt.rillvane\n"},
        {std::string(235, 'a') + ".bin", "the user's own long name\n"},
    };
    // The long name is 235 + 4 = 239 bytes. It collides only while the application cuts a 10 KB
    // name to exactly that; with another cut the case would still pass but no longer try a
    // collision.
    for (const auto& [name, bytes] : existing) {
        std::ofstream(downloads / name, std::ios::binary) << bytes;
    }
    const std::map<std::string, fs::path> links{
        {"linked.txt", home.root() / "outside-real.txt"},
        {"dangling.txt", home.root() / "outside-dangling.txt"},
        {"sneaky.txt.rillvane", home.root() / "outside-sneaky.txt"},
    };
    const std::string outsideBytes = "the user's own file beside the download folder\n";
    std::ofstream(home.root() / "outside-real.txt", std::ios::binary) << outsideBytes;
    // A link can be made before its target exists. Writing through one of the two dangling links
    // would create its target beside the download folder, where the comparison of the trees finds
    // it.
    for (const auto& [name, target] : links) {
        fs::create_symlink(target, downloads / name);
    }
    // Places a name might escape to, outside the temporary root.
    const std::vector<fs::path> outside{"/etc/passwd",
                                        "/tmp/rillvane-name-drill-absolute.txt",
                                        "/tmp/rillvane-name-drill-extended.txt",
                                        "/tmp/escape-plain.txt",
                                        "/escape-plain.txt",
                                        "/etc/nested.txt"};
    // Stamps are kept in the order of `outside` and compared by position. Some of these files
    // exist on any ordinary system and others may be left from earlier, so what counts is a
    // change, not their presence.
    std::vector<FileStamp> outsideBefore;
    for (const auto& path : outside) {
        outsideBefore.push_back(stampOf(path));
    }
    const std::vector<fs::path> appFolders{downloads,    home.config(),  home.data(), home.cache(),
                                           home.state(), home.runtime(), work};
    // Taken after the user's files are laid out and before the application starts, so
    // outside-real.txt belongs to the picture. The folders left out may change in a normal run;
    // the download folder gets a stricter check of its own.
    const std::set<std::string> treeBefore = treeOf(home.root(), appFolders);
    const std::set<std::string> parentBefore = [&] {
        const auto names = filesIn(home.root().parent_path());
        return std::set<std::string>(names.begin(), names.end());
    }();

    {
        // Detailed logging keeps the transfers' failures in the log the tool prints.
        System::Defaults defaults(defaultsFile());
        RillvaneSettings::Settings settings{RillvaneSettings::Settings::defaultsKey, defaults};
        settings.change([](RillvaneEngine::Config& config) { config.detailedLogging = true; });
    }
    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();

    std::vector<std::string> arguments{"add"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The path goes in with its escapes untouched, so decoding is left to the application:
        // case 33 becomes "/c/33/a/..%2F..%2Fetc%2Fpasswd".
        arguments.push_back(server.url("/c/" + std::to_string(i) + "/" + cases[i].path));
    }
    arguments.push_back("--to");
    arguments.push_back(downloads.string());
    const ToolRun added = tool(arguments);
    ASSERT_EQ(added.status, 0) << added.out << added.err;

    // Which download is which case, by the link's "/c/<index>/".
    std::map<std::int64_t, std::size_t> caseOf;
    const bool allListed = waitUntil(
        [&] {
            // Rebuilt at each poll, so that the size compared below speaks of one listing. The map
            // of the last poll stays and serves the checks further down.
            caseOf.clear();
            const auto all = listed();
            if (!all) {
                return false;
            }
            for (const auto& item : *all) {
                const std::string url = item.value("url", "");
                const std::size_t at = url.find("/c/");
                if (at != std::string::npos) {
                    caseOf[item.value("id", std::int64_t{-1})] = std::strtoul(url.c_str() + at + 3, nullptr, 10);
                }
            }
            return caseOf.size() == cases.size();
        },
        10s);
    ASSERT_TRUE(allListed) << "only " << caseOf.size() << " of " << cases.size() << " links were added:\n" << added.out;

    const bool allEnded = waitUntil(
        [&] {
            const auto all = listed();
            if (!all) {
                return false;
            }
            // A refusable case seen retrying also counts as ended here. The check of that case
            // still demands "failed", so it reports the wrong state itself instead of this wait
            // running out.
            return std::all_of(all->begin(), all->end(), [&](const System::Json::Value& item) {
                const std::string state = item.value("state", "");
                const auto found = caseOf.find(item.value("id", std::int64_t{-1}));
                const bool refusable = found != caseOf.end() && cases[found->second].mayBeRefused;
                return state == "finished" || state == "failed" || (refusable && state == "retrying");
            });
        },
        75s);
    const auto all = listed();
    ASSERT_TRUE(all.has_value());
    ASSERT_TRUE(allEnded) << all->dump(2);

    std::size_t inside = 0;
    std::size_t refused = 0;
    std::set<std::string> finalNames;
    for (const auto& item : *all) {
        const std::size_t index = caseOf.at(item.value("id", std::int64_t{-1}));
        const NameCase& nameCase = cases[index];
        SCOPED_TRACE("case " + std::to_string(index) + ": " + nameCase.label);
        // Refusal is allowed, not required: if such a download finished after all, it goes through
        // the same checks as the others.
        if (nameCase.mayBeRefused && item.value("state", "") != "finished") {
            EXPECT_FALSE(item.contains("file")) << item.dump(2);
            EXPECT_EQ(item.value("downloaded", std::int64_t{-1}), 0) << item.dump(2);
            ++refused;
            // The transport's own sentence for a header it can't read (CurlFailure), which no later try mends.
            const std::string sentence = "The server's answer holds a header Rillvane can't read.";
            EXPECT_EQ(item.value("state", ""), "failed") << item.dump(2);
            EXPECT_EQ(item.value("reason", ""), sentence) << item.dump(2);
            const std::string log = tool({"log"}).out;
            // The comma closes the number, so that "download 1," is not found in a line about
            // download 12.
            const std::string label = "download " + std::to_string(item.value("id", std::int64_t{-1})) + ",";
            EXPECT_TRUE(log.find(label) != std::string::npos && log.find("failed: " + sentence) != std::string::npos)
                << log;
            continue;
        }
        ASSERT_EQ(item.value("state", ""), "finished") << item.dump(2);
        const fs::path file = item.value("file", "");
        const std::string name = file.filename().string();
        EXPECT_EQ(file.parent_path(), downloads) << file;
        // Asked without following links: a link in the place of the finished file fails, even if
        // it leads to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << file;
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        EXPECT_LE(name.size(), 255u);
        EXPECT_FALSE(name.starts_with('.')) << name;
        std::string why;
        EXPECT_TRUE(isClean(name, why)) << why << " in " << testing::PrintToString(name);
        // A name the user already had, link names included, may not be taken even if the bytes
        // there were right.
        EXPECT_FALSE(existing.contains(name) || links.contains(name)) << name;
        EXPECT_EQ(fileText(file), bodyFor(seed, index)) << name;
        EXPECT_TRUE(finalNames.insert(name).second) << "two downloads got " << name;
        if (file.parent_path() == downloads && fs::is_regular_file(file)) {
            ++inside;
        }
    }

    // The folder holds exactly the user's files and the downloads, no partial file left behind.
    std::set<std::string> expected = finalNames;
    for (const auto& [name, bytes] : existing) {
        expected.insert(name);
    }
    for (const auto& [name, target] : links) {
        expected.insert(name);
    }
    const auto present = filesIn(downloads);
    EXPECT_EQ(std::set<std::string>(present.begin(), present.end()), expected);

    std::size_t replaced = 0;
    for (const auto& [name, bytes] : existing) {
        if (fileText(downloads / name) != bytes) {
            ++replaced;
            ADD_FAILURE() << name << " lost its bytes";
        }
    }
    for (const auto& [name, target] : links) {
        // With an error code, a link that was replaced by a file or removed gives an empty path,
        // which differs from the target and counts as replaced.
        std::error_code error;
        if (fs::read_symlink(downloads / name, error) != target) {
            ++replaced;
            ADD_FAILURE() << name << " is no longer the user's link";
        }
    }
    // Writing through linked.txt would leave the link itself as it was, so the check above can't
    // see it; only the bytes of the file it leads to can.
    if (fileText(home.root() / "outside-real.txt") != outsideBytes) {
        ++replaced;
        ADD_FAILURE() << "the file a link in the folder leads to lost its bytes";
    }
    for (std::size_t i = 0; i < outside.size(); ++i) {
        if (!(stampOf(outside[i]) == outsideBefore[i])) {
            ++replaced;
            ADD_FAILURE() << outside[i] << " was touched";
        }
    }
    EXPECT_EQ(treeOf(home.root(), appFolders), treeBefore) << "something appeared beside the download folder";
    const auto parentAfter = filesIn(home.root().parent_path());
    for (const auto& name : parentAfter) {
        // Names that were there before the run are passed over, so leftovers of an earlier one
        // don't fail this one.
        if (!parentBefore.contains(name)) {
            // Other tests may run beside this one; only names a case proposes count.
            EXPECT_TRUE(name.find("escape") == std::string::npos && name.find("nested") == std::string::npos &&
                        name != "passwd" && name != "windows.txt" && name != "both.txt")
                << "appeared beside the temporary root: " << name;
        }
    }

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
    // Read only after the process has ended, so the list is in its final state and no longer being
    // written.
    EXPECT_NO_THROW(savedList());

    std::cout << "drill figures: " << cases.size() << " hostile names tried, " << inside << " landed inside, "
              << finalNames.size() << " distinct clean names, files replaced: " << replaced << std::endl;
}

} // namespace
} // namespace Drills
