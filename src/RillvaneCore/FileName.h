#pragma once

#include "RillvaneCore/DuplicateNaming.h"
#include "System/Url.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Naming downloaded files: making a proposed name safe, deriving a name from the server's answer and the link, and
// finding a free numbered copy. Lengths are UTF-8 bytes; names are cut only between user-perceived characters.
namespace RillvaneCore::FileName {

// The most bytes one name may have on the file systems we write to.
inline constexpr std::size_t maxBytes = 255;
// Added to a download's name while it is partial; every name leaves room for it.
inline constexpr std::string_view partialSuffix = ".rillvane";
// Room for a copy number in the widest style up to 9999, " (9999)", so that numbering rarely has to cut a name.
inline constexpr std::size_t copyNumberReserve = 7;
// The longest name `clean` and `suggested` give: its partial file still fits after numbering up to 9999.
inline constexpr std::size_t nameLimit = maxBytes - partialSuffix.size() - copyNumberReserve;
// The longest numbered copy `unique` gives: its partial file still fits, whatever the number.
inline constexpr std::size_t numberedLimit = maxBytes - partialSuffix.size();

// A name split for numbering: `ext` carries its leading dot or is empty.
struct Parts {
    std::string stem;
    std::string ext;
    friend bool operator==(const Parts&, const Parts&) = default;
};

// The text after the last ".", unless that dot is the first character; empty when the name ends in ".".
std::string_view extension(std::string_view name);
// The name without its extension and that dot; the whole name when it has no extension.
std::string_view withoutExtension(std::string_view name);

// The name made safe as one file name of at most `nameLimit` bytes, or absent when nothing usable is left.
std::optional<std::string> clean(std::string_view proposed);
// The platform's type registry, asked with a lower-case media type without parameters: the extension (without its
// dot) that its registered type of generic data with that media type prefers, empty when that type prefers none;
// absent when it has no such type. An empty function stands for a platform without a registry.
using TypeRegistry = std::function<std::optional<std::string>(std::string_view mediaType)>;

// The name for a download from its Content-Disposition value, its link and its media type; never empty.
std::string suggested(std::optional<std::string_view> disposition, const System::Url& url,
                      std::optional<std::string_view> mimeType, const TypeRegistry& registry = {});
// Stem and extension, keeping compound archive extensions together ("x.tar.gz" gives "x" and ".tar.gz").
Parts split(std::string_view name);
// The name itself when `taken` says it is free, else its first free numbered copy in `style`. `taken` is asked once
// per candidate, in order, until one is free. Numbered copies are cut to `numberedLimit` bytes.
std::string unique(std::string_view name, DuplicateNaming style, const std::function<bool(const std::string&)>& taken);
// Whether `candidate` is the name itself or one of the numbered copies `unique` gives for it in `style`.
bool isCopyOf(std::string_view candidate, std::string_view name, DuplicateNaming style);
// The extension preferred for a media type (parameters and case ignored); none for application/octet-stream. The
// registry answers first; the built-in table answers for a type the registry does not have, and for every type when
// there is no registry or its answer could not end a file name.
std::optional<std::string> fileExtension(std::optional<std::string_view> mimeType, const TypeRegistry& registry = {});

} // namespace RillvaneCore::FileName
