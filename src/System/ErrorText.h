#pragma once

#include <string>

namespace System {

// The system's English description of an error number, without paths: "No space left on device"; "Unknown error
// N" for a number it has no words for.
std::string errorText(int code);

} // namespace System
