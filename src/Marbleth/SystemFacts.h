#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// What the diagnostics report says of the machine: the operating system, the machine's model and its processor.
// Each is read afresh on every call, from small system files and uname; nothing here fails.
namespace Marbleth::SystemFacts {

// The distribution's name and version from os-release, then the kernel: "Debian GNU/Linux 12 (bookworm), Linux
// 6.1.0-18-amd64". Without os-release only the kernel part is given.
std::string operatingSystem();
// The same with the os-release file and the kernel part given.
std::string operatingSystem(const std::filesystem::path& osRelease, std::string_view kernel);

// The name an os-release text gives its system: PRETTY_NAME, else NAME with VERSION (or VERSION_ID) after a space,
// else empty. Values may be quoted as the shell does (double quotes with backslash escapes, or single quotes).
std::string osReleaseName(std::string_view text);

// The machine's model as the firmware names it, from /sys/devices/virtual/dmi/id; empty where it can't be read.
std::string model();
// The same from a folder of DMI files: the vendor (sys_vendor) and the product (product_name), the vendor left out
// when the product already starts with it; a field the firmware left as a placeholder ("To be filled by O.E.M.",
// "System Product Name", "Default string") counts as absent, and a product without a name gives the vendor alone.
std::string machineModel(const std::filesystem::path& dmiFolder);
// One DMI file: its first line, up to the first zero byte, without surrounding white space.
std::string model(const std::filesystem::path& productName);

// The processor architecture the kernel reports ("x86_64", "aarch64").
std::string processor();

} // namespace Marbleth::SystemFacts
