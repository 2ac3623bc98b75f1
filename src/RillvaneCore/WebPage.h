#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace RillvaneCore::WebPage {

// True when an answer is most likely an HTML page where a file was expected: an HTML media type, a file name that
// is not itself a page's, and no size of 20,000,000 bytes or more.
bool isLikely(std::optional<std::string_view> contentType, std::string_view fileName, std::optional<std::int64_t> size);

} // namespace RillvaneCore::WebPage
