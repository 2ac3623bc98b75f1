#pragma once

#include <string>
#include <vector>

namespace TestSupport {

// One case of the public link test data in tests/data/url: the text as given, and whether the URL Standard reads it
// as a link (with the link it makes) or refuses it.
struct LinkCase {
    std::string input;
    bool standardRefuses = false;
    std::string standardLink;
};

// The http and https cases of tests/data/url/whatwg-http.json, in their order.
std::vector<LinkCase> publicLinkCases();

} // namespace TestSupport
