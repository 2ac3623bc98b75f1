#include "System/ErrorText.h"

#include <cstring>

namespace System {

std::string errorText(int code) {
    // Not strerror: its text follows the process locale, which Qt sets, and the log and the replies are English.
    if (const char* text = ::strerrordesc_np(code)) {
        return text;
    }
    return "Unknown error " + std::to_string(code);
}

} // namespace System
