/*
 * Reads the link test data from a JSON file into a list of cases, keeping the file's order.
 */
#include "support/LinkCases.h"

#include "support/FileText.h"
#include "support/TestData.h"

#include <nlohmann/json.hpp>

namespace TestSupport {

std::vector<LinkCase> publicLinkCases() {
    const auto data = nlohmann::json::parse(fileText(dataFolder() / "url" / "whatwg-http.json"));
    std::vector<LinkCase> cases;
    for (const auto& entry : data.at("cases")) {
        LinkCase c;
        c.input = entry.at("input").get<std::string>();
        // A missing "failure" means the link is accepted and a missing "href" leaves it empty,
        // whereas a missing "input" throws.
        c.standardRefuses = entry.value("failure", false);
        c.standardLink = entry.value("href", std::string());
        cases.push_back(std::move(c));
    }
    return cases;
}

} // namespace TestSupport
