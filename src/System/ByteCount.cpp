#include "System/ByteCount.h"

#include "System/Formatters.h"

#include <array>

namespace System::ByteCount {
namespace {

struct Unit {
    const char* name;
    unsigned __int128 size;
    int decimals;
};

constexpr unsigned __int128 power(int exponent) {
    unsigned __int128 value = 1;
    for (int i = 0; i < exponent; ++i) {
        value *= 10;
    }
    return value;
}

constexpr std::array<Unit, 6> units{{
    {"kB", power(3), 0},
    {"MB", power(6), 1},
    {"GB", power(9), 2},
    {"TB", power(12), 2},
    {"PB", power(15), 2},
    {"EB", power(18), 2},
}};

std::string digits(unsigned __int128 value) {
    std::string text;
    do {
        text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value > 0);
    return text;
}

// The whole part with thousands separators, as happens only for the largest unit.
std::string grouped(unsigned __int128 value) {
    return Formatters::grouped(digits(value));
}

} // namespace

std::string file(std::int64_t bytes) {
    const std::string sign = bytes < 0 ? "-" : "";
    // Widened so that the magnitude of the smallest 64-bit value is representable.
    const unsigned __int128 magnitude = bytes < 0 ? static_cast<unsigned __int128>(-static_cast<__int128>(bytes))
                                                  : static_cast<unsigned __int128>(bytes);
    if (magnitude < 1000) {
        return sign + digits(magnitude) + (magnitude == 1 ? " byte" : " bytes");
    }
    std::size_t index = 0;
    while (index + 1 < units.size() && magnitude >= units[index + 1].size) {
        ++index;
    }
    for (;;) {
        const Unit& unit = units[index];
        const unsigned __int128 scale = power(unit.decimals);
        // Rounded half up in integers, so no floating-point or locale detail changes the text.
        const unsigned __int128 scaled = (magnitude * scale + unit.size / 2) / unit.size;
        unsigned __int128 whole = scaled / scale;
        unsigned __int128 fraction = scaled % scale;
        if (whole >= 1000 && index + 1 < units.size()) {
            ++index; // 999.5 kB and up reads as 1 MB
            continue;
        }
        std::string text = sign + grouped(whole);
        if (fraction > 0) {
            std::string decimals = digits(fraction);
            decimals.insert(decimals.begin(), static_cast<std::size_t>(unit.decimals) - decimals.size(), '0');
            while (!decimals.empty() && decimals.back() == '0') {
                decimals.pop_back();
            }
            text += "." + decimals;
        }
        return text + " " + unit.name;
    }
}

} // namespace System::ByteCount
