#pragma once

#include <string>

namespace MarblethCore {

// The C++ symbol name demangled, or the name unchanged when it isn't a mangled one (C functions, other languages).
// Allocates: never for a signal handler, which records names as they are, to be demangled when read.
std::string demangle(const std::string& name);

} // namespace MarblethCore
