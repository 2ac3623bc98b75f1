/*
 * Turns path text into a painter path in two passes. The text is first split into a flat list of
 * command letters and numbers; a loop then walks that list, taking as many numbers as the command
 * in force needs. The command and the last point reached carry over from one round to the next,
 * which is how repeated number groups and the one-coordinate commands H and V work.
 */
#include "Marbleth/SvgPath.h"

#include "System/Numbers.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Marbleth {
namespace {

struct Token {
    char command = 0; // a command letter, or 0 for a number
    double number = 0;
};

bool digit(char c) {
    return c >= '0' && c <= '9';
}

bool isCommand(char c) {
    return c == 'M' || c == 'L' || c == 'H' || c == 'V' || c == 'C' || c == 'Z';
}

// The length of the number that starts at `at`: "-"? (digits ("." digits*)? | "." digits) (e|E [+-]? digits)?;
// 0 when none starts there.
std::size_t numberLength(std::string_view data, std::size_t at) {
    std::size_t i = at;
    // Only a minus sign is accepted here. Since a sign or a second point also ends the number
    // before it, "10-5" reads as 10 and -5, and "1.5.5" as 1.5 and .5.
    if (i < data.size() && data[i] == '-') {
        ++i;
    }
    const std::size_t mantissa = i;
    if (i < data.size() && digit(data[i])) {
        while (i < data.size() && digit(data[i])) {
            ++i;
        }
        if (i < data.size() && data[i] == '.') {
            ++i;
            while (i < data.size() && digit(data[i])) {
                ++i;
            }
        }
    } else if (i + 1 < data.size() && data[i] == '.' && digit(data[i + 1])) {
        i += 2;
        while (i < data.size() && digit(data[i])) {
            ++i;
        }
    } else {
        return 0;
    }
    if (i == mantissa) {
        return 0;
    }
    // The exponent counts only when a digit follows it: "2e-3" is taken whole, while "2e" has
    // length 1 and its "e" is skipped later as an unknown character.
    if (i < data.size() && (data[i] == 'e' || data[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < data.size() && (data[j] == '-' || data[j] == '+')) {
            ++j;
        }
        if (j < data.size() && digit(data[j])) {
            while (j < data.size() && digit(data[j])) {
                ++j;
            }
            i = j;
        }
    }
    return i - at;
}

std::vector<Token> tokens(std::string_view data) {
    std::vector<Token> found;
    std::size_t i = 0;
    while (i < data.size()) {
        if (isCommand(data[i])) {
            found.push_back({data[i], 0});
            ++i;
            continue;
        }
        if (std::size_t length = numberLength(data, i); length > 0) {
            // A number that can't be parsed still yields a token, as 0, so the numbers after it
            // keep their places.
            found.push_back({0, System::Numbers::parseDouble(data.substr(i, length)).value_or(0)});
            i += length;
            continue;
        }
        // Separators, unknown letters and a lone sign end up here; moving on by one character
        // keeps the loop finite.
        ++i;
    }
    return found;
}

// How many numbers each command takes.
std::size_t arity(char command) {
    switch (command) {
    case 'M':
    case 'L':
        return 2;
    case 'H':
    case 'V':
        return 1;
    case 'C':
        return 6;
    default:
        return 1; // Z: the number after it is skipped
    }
}

} // namespace

QPainterPath svgPath(std::string_view data) {
    QPainterPath path;
    const std::vector<Token> list = tokens(data);
    // Data that begins with numbers is read as though an M stood before them.
    char current = 'M';
    QPointF last(0, 0);
    std::size_t at = 0;
    while (at < list.size()) {
        if (list[at].command != 0) {
            const char command = list[at].command;
            ++at;
            if (command == 'Z') {
                path.closeSubpath();
                current = 'Z';
                continue;
            }
            current = command;
        }
        const std::size_t count = arity(current);
        // `at` never passes the end of the list, so the unsigned subtraction can't wrap; a letter
        // at the very end leaves 0 and stops here.
        if (list.size() - at < count) {
            break;
        }
        // A command letter standing where a number belongs is used up as 0.
        auto n = [&](std::size_t k) { return list[at + k].command != 0 ? 0.0 : list[at + k].number; };
        switch (current) {
        case 'M':
            last = QPointF(n(0), n(1));
            path.moveTo(last);
            // "M0 0 10 0" therefore moves to (0, 0) and draws a line to (10, 0).
            current = 'L';
            break;
        case 'L':
            last = QPointF(n(0), n(1));
            path.lineTo(last);
            break;
        case 'H':
            last = QPointF(n(0), last.y());
            path.lineTo(last);
            break;
        case 'V':
            last = QPointF(last.x(), n(0));
            path.lineTo(last);
            break;
        case 'C':
            last = QPointF(n(4), n(5));
            path.cubicTo(QPointF(n(0), n(1)), QPointF(n(2), n(3)), last);
            break;
        default:
            break; // Z with a number after it
        }
        at += count;
    }
    return path;
}

} // namespace Marbleth
