// Files that opening would run are told apart from documents, by the type their name and their bytes give.

#include "RillvaneUI/Downloads/RunnableFile.h"

#include "support/FileText.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A real program's head: this test's own executable.
std::string programBytes() {
    // The link in /proc leads to the binary that is running. The first 64 KiB hold its ELF header,
    // which is enough to tell the type and keeps the written files small.
    return TestSupport::fileText(fs::read_symlink("/proc/self/exe")).substr(0, 65'536);
}

// A DOS header whose offset leads to a PE signature, as every Windows program starts.
std::string windowsProgram() {
    // The four bytes at 0x3c are a little-endian offset. Only the lowest is set, to 0x80, and the
    // zero fill supplies the rest, so the offset reads 128, which is where the signature goes. The
    // signature holds NULs, so its length of 4 is given rather than measured.
    std::string bytes(512, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3c] = '\x80';
    bytes.replace(0x80, 4, std::string("PE\0\0", 4));
    return bytes;
}

const std::string pdf = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
// 4 signature bytes and 18 zeros make 22, the size of the end record that is all an archive
// without entries has.
const std::string zip = std::string("PK\x05\x06", 4) + std::string(18, '\0'); // an empty archive
const std::string compound = std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + std::string(504, '\0');
// The length 20 is needed because the literal has a NUL as its second byte and would be cut there.
// With 56 zeros the header comes to 76 bytes, the size its first byte, 0x4c, states.
const std::string shortcut =
    std::string("\x4c\0\0\0\x01\x14\x02\0\0\0\0\0\xc0\0\0\0\0\0\0\x46", 20) + std::string(56, '\0');

// Gives each test a fresh folder. Tests in one process share the folder's name, so removing it
// afterwards keeps the files of one test out of the next.
class RunnableFileTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder_); }
    void TearDown() override { fs::remove_all(folder_); }

    // The process id keeps test processes that run at the same time out of each other's folder.
    const fs::path folder_ = fs::temp_directory_path() / ("rillvane-runnable-" + std::to_string(::getpid()));
};

TEST_F(RunnableFileTest, ProgramsOfEveryKindWouldRunByNameOrByContent) {
    struct Case {
        const char* name;
        std::string content;
        // Whether the file gets the owner's execute bit, apart from what its name and content say.
        bool executable;
        bool runs;
    };
    // Each entry is meant to give one reason to run. notes.txt and tool.txt have the same words
    // and the same suffix and differ only in the execute bit, so that bit alone must turn the
    // answer.
    const std::vector<Case> cases = {
        // Documents open.
        {"notes.txt", "plain words\n", false, false},
        {"picture.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false, false},
        {"report.pdf", pdf, false, false},
        {"archive.zip", zip, false, false},
        {"data.json", "{\"a\": 1}\n", false, false},
        {"page.html", "<!DOCTYPE html><html><body>hi</body></html>\n", false, false},
        {"table.csv", "a,b\n1,2\n", false, false},
        // Anything marked executable runs.
        {"tool.txt", "plain words\n", true, true},
        // Native programs and scripts.
        {"program", programBytes(), false, true},
        {"install", "#!/bin/sh\necho hi\n", false, true},
        {"setup.sh", "echo hi\n", false, true},
        {"tool.py", "print('hi')\n", false, true},
        {"tool.pl", "print \"hi\";\n", false, true},
        {"launcher.desktop", "[Desktop Entry]\nType=Application\nExec=sh\n", false, true},
        {"App-x86_64.AppImage", "anything", false, true},
        // Windows and DOS programs, installers, scripts and shortcuts.
        {"setup.exe", windowsProgram(), false, true},
        {"SETUP.EXE", windowsProgram(), false, true},
        {"installer.msi", compound, false, true},
        {"patch.msp", compound, false, true},
        {"run.bat", "@echo off\r\necho hi\r\n", false, true},
        {"run.cmd", "@echo off\r\necho hi\r\n", false, true},
        {"old.com", std::string("\xb4\x09\xcd\x21", 4), false, true},
        {"saver.scr", windowsProgram(), false, true},
        {"library.dll", windowsProgram(), false, true},
        {"script.ps1", "Write-Host hi\r\n", false, true},
        {"script.vbs", "MsgBox \"hi\"\r\n", false, true},
        {"script.wsf", "<job><script language=\"VBScript\">MsgBox 1</script></job>\r\n", false, true},
        {"page.hta", "<html><hta:application/></html>\r\n", false, true},
        {"link.url", "[InternetShortcut]\r\nURL=file:///C:/evil.exe\r\n", false, true},
        {"link.lnk", shortcut, false, true},
        {"keys.reg", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n", false, true},
        // Java archives and launch files.
        {"tool.jar", zip, false, true},
        {"start.jnlp", "<?xml version=\"1.0\"?>\n<jnlp spec=\"1.0+\"></jnlp>\n", false, true},
        // Renamed: the content still runs somewhere, or the name does.
        {"invoice.pdf", programBytes(), false, true},
        {"invoice2.pdf", windowsProgram(), false, true},
        {"invoice3.pdf", "#!/bin/sh\nrm -rf ~\n", false, true},
        {"document.exe", pdf, false, true},
        {"unknown.bin", windowsProgram(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder_ / c.name;
        TestSupport::writeText(path, c.content);
        // Replaces the permissions outright, so the umask of the test run has no say in whether
        // the execute bit is set.
        fs::permissions(path, c.executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(RillvaneUI::RunnableFile::wouldRun(System::Url::file(path)), c.runs);
        // Asking never makes a file executable.
        EXPECT_EQ((fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none, c.executable);
    }
}

// The answer is true whenever the file can't be looked into, so doubt counts as running.
TEST_F(RunnableFileTest, WhatCantBeReadAsARegularFileWouldRun) {
    // Missing, a link (even to a document), a folder and a FIFO, which must not block the question either.
    TestSupport::writeText(folder_ / "report.pdf", pdf);
    // The target is the document that the last line expects not to run, so only its being a link
    // can make this answer true.
    fs::create_symlink(folder_ / "report.pdf", folder_ / "linked.pdf");
    fs::create_directory(folder_ / "folder.pdf");
    // Nothing ever opens the other end, so an ordinary blocking open for reading would hang the
    // test. It has to be an assertion that stops: had the pipe not been made, the name would be
    // missing, which also answers true, and the case would pass untested.
    ASSERT_EQ(::mkfifo((folder_ / "pipe.pdf").c_str(), 0600), 0);
    for (const char* name : {"missing.pdf", "linked.pdf", "folder.pdf", "pipe.pdf"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(RillvaneUI::RunnableFile::wouldRun(System::Url::file(folder_ / name)));
    }
    // The counterpart: without it, a function that always answered true would pass this test.
    EXPECT_FALSE(RillvaneUI::RunnableFile::wouldRun(System::Url::file(folder_ / "report.pdf")));
}

// Asks by type name alone, with no file involved.
TEST_F(RunnableFileTest, TypesThatRunIncludeWhatInheritsFromThem) {
    for (const char* type :
         {"application/x-shellscript", "text/x-python", "application/x-perl", "application/vnd.android.package-archive",
          "application/x-ms-dos-executable", "application/x-bat", "application/x-java-archive"}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(RillvaneUI::RunnableFile::runnableType(type));
    }
    // A Java archive is a zip archive by format, yet plain zip must stay out, so a type doesn't
    // run merely because a more special one does. A type that nobody defined doesn't run either.
    for (const char* type : {"application/pdf", "text/plain", "application/zip", "application/json",
                             "application/javascript", "image/png", "application/x-made-up"}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(RillvaneUI::RunnableFile::runnableType(type));
    }
}

} // namespace
