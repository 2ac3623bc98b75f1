/*
 * Finds the fixtures through RILLVANE_TEST_DATA, or else relative to the working directory.
 */
#include "support/TestData.h"

#include <cstdlib>

namespace TestSupport {

std::filesystem::path dataFolder() {
    const char* folder = std::getenv("RILLVANE_TEST_DATA");
    return folder ? std::filesystem::path(folder) : std::filesystem::path("tests/data");
}

std::filesystem::path sourceTree() {
    // Drops two components: /src/tests/data gives /src.
    return dataFolder().parent_path().parent_path();
}

} // namespace TestSupport
