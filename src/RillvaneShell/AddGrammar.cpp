#include "RillvaneShell/AddGrammar.h"

#include <string_view>

namespace RillvaneShell::AddGrammar {
namespace {

bool isChecksumOption(std::string_view argument) {
    return argument == "--checksum" || argument == "--sha256" || argument == "--sha1" || argument == "--md5";
}

} // namespace

std::vector<Part> parts(const std::vector<std::string>& arguments) {
    std::vector<Part> read(arguments.size(), Part::source);
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        const bool folder = arguments[i] == "--to";
        if (folder || isChecksumOption(arguments[i])) {
            read[i] = Part::option;
            read[++i] = folder ? Part::folder : Part::checksum;
        }
    }
    return read;
}

} // namespace RillvaneShell::AddGrammar
