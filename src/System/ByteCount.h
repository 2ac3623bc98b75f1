#pragma once

#include <cstdint>
#include <string>

// Sizes written for people, in decimal units, independent of the process locale.
namespace System::ByteCount {

// A file size as the desktop's file managers write it, in SI units: "0 bytes", "1 byte", "N bytes" below 1000,
// then whole kB, MB with one decimal and GB and above with two, rounded half up, trailing zeros dropped ("1.5 MB", "2
// GB", "2.34 GB"). Negative counts get a leading "-".
std::string file(std::int64_t bytes);

} // namespace System::ByteCount
