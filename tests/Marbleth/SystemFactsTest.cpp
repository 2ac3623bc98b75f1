/*
 * Checks the text SystemFacts gives for the operating system, the processor and the machine's
 * model. Parsing is tested on strings, and reading on files written into a temporary home, whose
 * paths are handed to the functions under test. Only the calls without arguments look at the real
 * machine, and those are compared with what uname reports.
 */
#include "Marbleth/SystemFacts.h"

#include "support/FileText.h"
#include "support/TempHome.h"

#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/utsname.h>

namespace {

namespace fs = std::filesystem;
using namespace Marbleth;

TEST(SystemFactsTest, NamesTheSystemFromOsRelease) {
    struct Case {
        std::string text;
        std::string name;
    };
    // A filled PRETTY_NAME wins; otherwise NAME is followed by VERSION or VERSION_ID where there
    // is one, and a version without a name gives nothing. The lengths 15 and 10 keep the zero byte
    // inside the strings, since a plain literal would end at it.
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nVERSION=\"39 (Workstation Edition)\"\n", "Fedora 39 (Workstation Edition)"},
        {"NAME='Arch Linux'\nVERSION_ID=rolling", "Arch Linux rolling"},
        {"NAME=Plain", "Plain"},
        {"# a comment\n\n  PRETTY_NAME = ignored\nPRETTY_NAME=\"Quoted \\\"inner\\\" \\$text\"",
         "Quoted \"inner\" $text"},
        {"PRETTY_NAME=\"\"\nNAME=Fallback", "Fallback"},
        {"PRETTY_NAME=\"unterminated", "unterminated"},
        {"=value\nVERSION=1\n", ""},
        {"", ""},
        {std::string("NAME=Zero\0Byte\xff", 15), std::string("Zero\0Byte\xff", 10)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemFacts::osReleaseName(c.text), c.name) << c.text;
    }
}

TEST(SystemFactsTest, PutsTheKernelAfterTheSystemsName) {
    TestSupport::TempHome home;
    TestSupport::writeText(home.root() / "os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    EXPECT_EQ(SystemFacts::operatingSystem(home.root() / "os-release", "Linux 6.1.0-18-amd64"),
              "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64");
    // Without a readable file the kernel stands alone, with no leading comma.
    EXPECT_EQ(SystemFacts::operatingSystem(home.root() / "missing", "Linux 6.1.0"), "Linux 6.1.0");

    // The running system's name differs from machine to machine, so only the kernel at the end is
    // compared.
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    std::string system = SystemFacts::operatingSystem();
    std::string kernel = std::string(names.sysname) + " " + names.release;
    EXPECT_TRUE(system.ends_with(kernel)) << system;
    EXPECT_EQ(SystemFacts::processor(), names.machine);
}

TEST(SystemFactsTest, ReadsTheModelsFirstLine) {
    TestSupport::TempHome home;
    const fs::path file = home.root() / "product_name";
    struct Case {
        std::string bytes;
        std::string model;
    };
    // The first line is trimmed, cut at a zero byte and held to 256 bytes: 100000 letters come
    // back as 256.
    const Case cases[] = {
        {"ThinkPad X1 Carbon Gen 11\n", "ThinkPad X1 Carbon Gen 11"},
        {"  Standard PC (Q35 + ICH9, 2009)  \n", "Standard PC (Q35 + ICH9, 2009)"},
        {std::string("Model\0after zero", 16), "Model"},
        {"first\nsecond\n", "first"},
        {"\n", ""},
        {std::string(100000, 'm'), std::string(256, 'm')},
    };
    for (const Case& c : cases) {
        TestSupport::writeText(file, c.bytes);
        EXPECT_EQ(SystemFacts::model(file), c.model);
    }
    EXPECT_EQ(SystemFacts::model(home.root() / "missing"), "");
}

// The vendor and the product together, each only once, and never a placeholder the maker left in.
TEST(SystemFactsTest, NamesTheMachineByVendorAndProduct) {
    TestSupport::TempHome home;
    const fs::path folder = home.root() / "dmi";
    fs::create_directories(folder);
    struct Case {
        std::optional<std::string> vendor, product;
        std::string model;
    };
    // A vendor that already begins the product is not repeated, and a placeholder drops only its
    // own half, so ASUS stays. A nullopt means that the file does not exist.
    const Case cases[] = {
        {"LENOVO\n", "21HM0027GE\n", "LENOVO 21HM0027GE"},
        {"Dell Inc.\n", "Dell Inc. XPS 13 9310\n", "Dell Inc. XPS 13 9310"},
        {"QEMU\n", "Standard PC (Q35 + ICH9, 2009)\n", "QEMU Standard PC (Q35 + ICH9, 2009)"},
        {"System manufacturer\n", "System Product Name\n", ""},
        {"ASUS\n", "To Be Filled By O.E.M.\n", "ASUS"},
        {std::nullopt, "Framework Laptop\n", "Framework Laptop"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // The cases share one folder, so a file left from the case before would be read where this
        // one wants none. Removing a file that is not there is no error.
        fs::remove(folder / "sys_vendor");
        fs::remove(folder / "product_name");
        if (c.vendor) {
            TestSupport::writeText(folder / "sys_vendor", *c.vendor);
        }
        if (c.product) {
            TestSupport::writeText(folder / "product_name", *c.product);
        }
        EXPECT_EQ(SystemFacts::machineModel(folder), c.model);
    }
}

} // namespace
