#pragma once

#include <filesystem>

namespace TestSupport {

// The folder of checked-in test fixtures (tests/data).
std::filesystem::path dataFolder();
// The checked-out tree the tests were built from, whose tests/data the data folder is: for tests that read the
// sources and documents.
std::filesystem::path sourceTree();

} // namespace TestSupport
