#pragma once

#include <filesystem>

namespace TestSupport {

// The folder of checked-in test fixtures (tests/data).
std::filesystem::path dataFolder();

} // namespace TestSupport
