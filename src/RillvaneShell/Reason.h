#pragma once

#include <string>

namespace RillvaneShell {

// A reason as it reads after the colon of a sentence ("Couldn't save snapshots into /x: permission denied."): its
// first letter in lower case, unless it begins a word in capitals, and one full stop at its end. Every command's
// reason is written so, whether the system's words ("Permission denied") or the application's.
std::string afterColon(std::string why);

} // namespace RillvaneShell
