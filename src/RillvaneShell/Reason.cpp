/*
 * Works on its own copy of the reason and changes only its two ends; an empty one comes back as
 * ".".
 */
#include "RillvaneShell/Reason.h"

namespace RillvaneShell {

std::string afterColon(std::string why) {
    const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
    // A second capital marks a word in capitals: "SSL error" keeps its S, while "Permission
    // denied" starts with p.
    if (!why.empty() && capital(why.front()) && !(why.size() > 1 && capital(why[1]))) {
        why.front() = static_cast<char>(why.front() - 'A' + 'a');
    }
    if (!why.ends_with('.')) {
        why += '.';
    }
    return why;
}

} // namespace RillvaneShell
