#include "Marbleth/SvgPath.h"

#include <QPainterPath>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A path as text, one element per entry: "M x y", "L x y", "C x1 y1 x2 y2 x y".
std::vector<std::string> elements(const QPainterPath& path) {
    std::vector<std::string> found;
    auto number = [](double value) {
        std::string text = std::to_string(value);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') {
            text.pop_back();
        }
        return text;
    };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        const std::string point = number(element.x) + " " + number(element.y);
        switch (element.type) {
        case QPainterPath::MoveToElement:
            found.push_back("M " + point);
            break;
        case QPainterPath::LineToElement:
            found.push_back("L " + point);
            break;
        case QPainterPath::CurveToElement:
            found.push_back("C " + point);
            break;
        case QPainterPath::CurveToDataElement:
            found.back() += " " + point;
            break;
        }
    }
    return found;
}

struct Case {
    const char* data;
    std::vector<std::string> path;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << '"' << c.data << '"';
}

class SvgPathReading : public ::testing::TestWithParam<Case> {};

TEST_P(SvgPathReading, GivesTheElements) {
    EXPECT_EQ(elements(Marbleth::svgPath(GetParam().data)), GetParam().path) << GetParam().data;
}

INSTANTIATE_TEST_SUITE_P(Cases, SvgPathReading,
                         ::testing::Values(
                             // M is current at the start and becomes L after its pair.
                             Case{"1 2 3 4", {"M 1 2", "L 3 4"}},
                             Case{"M 0 0 L 10 0 20 0", {"M 0 0", "L 10 0", "L 20 0"}},
                             Case{"M 0 0 H 5 V 7", {"M 0 0", "L 5 0", "L 5 7"}},
                             Case{"M 0 0 C 1 2 3 4 5 6 7 8 9 10 11 12", {"M 0 0", "C 1 2 3 4 5 6", "C 7 8 9 10 11 12"}},
                             // Z closes back to the start; a number after it is skipped, the next M starts anew.
                             Case{"M 0 0 L 4 0 Z 9 M 5 5 L 6 6", {"M 0 0", "L 4 0", "L 0 0", "M 5 5", "L 6 6"}},
                             // Lower-case letters are not commands: their numbers go to the current one.
                             Case{"M 0 0 l 3 4 m 5 6 c 1 1", {"M 0 0", "L 3 4", "L 5 6", "L 1 1"}},
                             // Plus signs are skipped, exponents read, leading points and runs of points split.
                             Case{"M +5 1e2 L .5 -.5 L 1.5.5", {"M 5 100", "L 0.5 -0.5", "L 1.5 0.5"}},
                             Case{"M1,2L3,4", {"M 1 2", "L 3 4"}},
                             // A letter where a number is due is used up as 0.
                             Case{"M 1 L 2 3", {"M 1 0", "L 2 3"}},
                             // A command whose numbers run out is dropped and reading stops.
                             Case{"M 0 0 L 5", {"M 0 0"}}, Case{"M 0 0 C 1 2 3 4 5", {"M 0 0"}},
                             Case{"M 0 0 L 1 1 2", {"M 0 0", "L 1 1"}}, Case{"", {}}, Case{"garbage only", {}}));

} // namespace
