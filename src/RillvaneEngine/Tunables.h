#pragma once

#include "RillvaneCore/Speed.h"

#include <cstdint>

namespace RillvaneEngine {

// The engine's fixed numbers that no setting reaches, given to the manager when it is made: the application takes
// the defaults; tests and benchmarks choose smaller pieces, other starting targets or other retry delays.
struct Tunables {
    std::int64_t minimumPiece = 1'048'576; // smallest piece, in bytes
    int maxAttempts = 8;                   // the counted failure above this fails the download
    int startingConnections = 2;           // a download's first connection target
    double adaptWindow = 3.0;              // seconds of one measuring window
    double adaptGain = 0.15;               // relative gain a connection trial must bring
    RillvaneCore::Backoff backoff{1.0, 60.0};
};

} // namespace RillvaneEngine
