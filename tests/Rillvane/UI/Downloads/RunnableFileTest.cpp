// Files that opening would run are told apart from documents.

#include "Rillvane/UI/Downloads/RunnableFile.h"

#include "support/FileText.h"

#include <filesystem>
#include <unistd.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The answer can hang on the mode, the content or the name, and the cases take these apart.
// notes.txt and tool.txt hold the same words, so the execute bit alone makes the second one run.
// install has neither the bit nor an extension and is known by its first line, while setup.sh has
// no such line and is known by its name.
TEST(RunnableFileTest, ProgramsScriptsAndDesktopEntriesWouldRun) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("rillvane-runnable-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        std::string content;
        bool executable;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"notes.txt", "plain words\n", false, false},
        {"picture.png", "\x89PNG\r\n\x1a\n", false, false},
        {"tool.txt", "plain words\n", true, true},
        {"install", "#!/bin/sh\necho hi\n", false, true},
        {"program", std::string("\x7f" "ELF\x02\x01\x01", 7), false, true},
        {"launcher.desktop", "[Desktop Entry]\nType=Application\nExec=sh\n", false, true},
        {"App-x86_64.AppImage", "anything", false, true},
        {"setup.sh", "echo hi\n", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / c.name;
        TestSupport::writeText(path, c.content);
        // The mode is replaced whole, so the umask has no say in whether the execute bit is set.
        std::filesystem::permissions(path, c.executable ? std::filesystem::perms::owner_all
                                                        : std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write);
        EXPECT_EQ(Rillvane::RunnableFile::wouldRun(System::Url::file(path)), c.runs);
        // Asking never makes a file executable.
        EXPECT_EQ((std::filesystem::status(path).permissions() & std::filesystem::perms::owner_exec) !=
                      std::filesystem::perms::none,
                  c.executable);
    }
    // A path with nothing behind it is answered as one that would run.
    EXPECT_TRUE(Rillvane::RunnableFile::wouldRun(System::Url::file(folder / "missing")));
    std::filesystem::remove_all(folder);
}

} // namespace
