#pragma once

#include "RillvaneShell/CommandCenter.h"

#include <ostream>

namespace RillvaneShell {

// Readable replies in test failures.
inline void PrintTo(const CommandCenter::Reply& reply, std::ostream* out) {
    *out << (reply.ok ? "ok: " : "refused: ") << '"' << reply.text << '"';
}

} // namespace RillvaneShell
