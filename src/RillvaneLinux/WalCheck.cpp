#include "RillvaneLinux/WalCheck.h"

#include <array>
#include <cstdint>

namespace RillvaneLinux::WalCheck {
namespace {

constexpr std::size_t headerSize = 32;
constexpr std::size_t frameHeaderSize = 24;
constexpr std::uint32_t magic = 0x377f0682; // with the low bit set, the checksums read their words big-endian
constexpr std::uint32_t version = 3007000;

std::uint32_t bigEndian(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t index) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + index]));
    };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

std::uint32_t littleEndian(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t index) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + index]));
    };
    return (byte(3) << 24) | (byte(2) << 16) | (byte(1) << 8) | byte(0);
}

// The log's running checksum over `bytes` (a multiple of 8 long), from `sums`.
std::array<std::uint32_t, 2> checksum(std::string_view bytes, bool big, std::array<std::uint32_t, 2> sums) {
    for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
        const std::uint32_t first = big ? bigEndian(bytes, at) : littleEndian(bytes, at);
        const std::uint32_t second = big ? bigEndian(bytes, at + 4) : littleEndian(bytes, at + 4);
        sums[0] += first + sums[1];
        sums[1] += second + sums[0];
    }
    return sums;
}

} // namespace

Reading read(std::string_view log) {
    Reading reading;
    if (log.size() < headerSize) {
        // A log cut short in its header holds no frame that was written whole.
        return reading;
    }
    const std::uint32_t kind = bigEndian(log, 0);
    const std::uint32_t pageSize = bigEndian(log, 8);
    const bool big = (kind & 1) != 0;
    const std::array<std::uint32_t, 2> headerSums = checksum(log.substr(0, 24), big, {0, 0});
    const bool sized = pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0;
    if ((kind & ~1u) != magic || bigEndian(log, 4) != version || !sized || headerSums[0] != bigEndian(log, 24) ||
        headerSums[1] != bigEndian(log, 28)) {
        reading.headerDamaged = log.size() > headerSize;
        return reading;
    }
    const std::uint32_t salt1 = bigEndian(log, 16);
    const std::uint32_t salt2 = bigEndian(log, 20);
    const std::size_t frameSize = frameHeaderSize + pageSize;
    std::array<std::uint32_t, 2> sums = headerSums;
    std::size_t frame = 0;
    bool broken = false;
    for (std::size_t at = headerSize; at + frameSize <= log.size(); at += frameSize, ++frame) {
        const bool ofThisRound = bigEndian(log, at + 8) == salt1 && bigEndian(log, at + 12) == salt2;
        if (broken) {
            reading.dropped += ofThisRound ? 1 : 0;
            continue;
        }
        if (ofThisRound && bigEndian(log, at) != 0) {
            sums = checksum(log.substr(at, 8), big, sums);
            sums = checksum(log.substr(at + frameHeaderSize, pageSize), big, sums);
            if (sums[0] == bigEndian(log, at + 16) && sums[1] == bigEndian(log, at + 20)) {
                if (bigEndian(log, at + 4) != 0) {
                    reading.frames = frame + 1; // a commit: every frame up to it is taken
                }
                continue;
            }
        }
        // The break. A kill while a frame was written leaves that frame torn at the end of the round, its commit
        // never made: lost only when it ends a commit, or when more of the round follow it.
        broken = true;
        reading.dropped += ofThisRound && bigEndian(log, at + 4) != 0 ? 1 : 0;
    }
    return reading;
}

} // namespace RillvaneLinux::WalCheck
