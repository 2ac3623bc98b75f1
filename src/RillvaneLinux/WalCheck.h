#pragma once

#include <cstddef>
#include <string_view>

namespace RillvaneLinux::WalCheck {

// How much of an SQLite write-ahead log its next reader drops for damage. A reader takes the frames from the start
// as long as each has the header's salts and carries the checksum that runs on from the one before, up to the
// last frame that ends a commit; frames after that are left out. Frames of an earlier round of the log (other
// salts) lie past its end after every restart and are no loss, nor is the last frame of the round torn by a kill
// while it was written (its commit was never made). Frames of this round past the break are, and so is a break that
// ends a commit: their commits were made, and a reader drops them.
struct Reading {
    std::size_t frames = 0;     // the frames a reader takes
    std::size_t dropped = 0;    // frames of this round past the break, that a reader leaves out
    bool headerDamaged = false; // the header doesn't read (a reader then takes no frame), with frames after it
};

// The log's bytes as a reader would take them.
Reading read(std::string_view log);

// Whether a reader would leave out frames that were written.
inline bool losesFrames(const Reading& reading) {
    return reading.dropped > 0 || reading.headerDamaged;
}

} // namespace RillvaneLinux::WalCheck
