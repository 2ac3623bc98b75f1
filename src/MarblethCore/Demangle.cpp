/*
 * Turns a mangled C++ symbol name into readable text through the C++ runtime, and hands the name
 * back unchanged when that fails.
 */
#include "MarblethCore/Demangle.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace MarblethCore {

std::string demangle(const std::string& name) {
    // The Itanium C++ ABI's mangled names begin so.
    if (name.rfind("_Z", 0) != 0) {
        return name;
    }
    int status = 0;
    // The runtime allocates the result with malloc, so free must release it.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                          &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : name;
}

} // namespace MarblethCore
