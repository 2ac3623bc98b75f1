/*
 * Checks which links openedLinks takes from an argument list: the value after `--open-url` or
 * joined to it by `=`, in the order given, passing over a flag without a value and unrelated
 * arguments.
 */
#include "Rillvane/App.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(AppLaunchTest, TakesTheLinksItIsAskedToOpen) {
    const std::vector<std::vector<std::string>> given{
        {},
        {"--open-url"},
        {"--open-url", "rillvane://show"},
        {"-platform", "offscreen", "--open-url=rillvane://a", "--open-url", "rillvane://b", "stray"},
    };
    const std::vector<std::vector<std::string>> expected{{}, {}, {"rillvane://show"}, {"rillvane://a", "rillvane://b"}};
    for (std::size_t i = 0; i < given.size(); ++i) {
        EXPECT_EQ(Rillvane::App::openedLinks(given[i]), expected[i]) << i;
    }
}

} // namespace
