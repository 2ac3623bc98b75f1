/*
 * Sorts the arguments of add into sources, options and option values by position and spelling
 * alone, without looking at the disk or checking what a value says. spread has to run first, since
 * parts and misuse expect an option and its value as two arguments. misuse works from the
 * classification that parts returns, so both agree on which argument is a value.
 */
#include "RillvaneShell/AddGrammar.h"

#include "RillvaneShell/CommandTable.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace RillvaneShell::AddGrammar {
namespace {

constexpr std::string_view folderOption = "--to";
constexpr std::array<std::string_view, 4> checksumOptions{"--checksum", "--sha256", "--sha1", "--md5"};

bool isChecksumOption(std::string_view argument) {
    return std::ranges::find(checksumOptions, argument) != checksumOptions.end();
}

bool isOption(std::string_view argument) {
    return argument == folderOption || isChecksumOption(argument);
}

bool looksLikeOption(std::string_view argument) {
    return argument.starts_with('-');
}

std::string usageLine() {
    return "rillvane " + std::string(commandNamed("add")->usage);
}

} // namespace

std::vector<std::string> spread(const std::vector<std::string>& arguments) {
    std::vector<std::string> spread;
    spread.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        const std::size_t equals = argument.find('=');
        if (equals != std::string::npos && isOption(std::string_view(argument).substr(0, equals))) {
            spread.push_back(argument.substr(0, equals));
            spread.push_back(argument.substr(equals + 1));
        } else {
            spread.push_back(argument);
        }
    }
    return spread;
}

std::vector<Part> parts(const std::vector<std::string>& arguments) {
    std::vector<Part> read(arguments.size(), Part::source);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!looksLikeOption(arguments[i])) {
            continue;
        }
        read[i] = Part::option;
        // An option at the end or right before another option claims no value: in "--to --md5
        // abc", abc belongs to "--md5".
        if (isOption(arguments[i]) && i + 1 < arguments.size() && !looksLikeOption(arguments[i + 1])) {
            read[i + 1] = arguments[i] == folderOption ? Part::folder : Part::checksum;
            ++i;
        }
    }
    return read;
}

std::optional<std::string> misuse(const std::vector<std::string>& arguments) {
    const std::vector<Part> read = parts(arguments);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (read[i] != Part::option) {
            continue;
        }
        const std::string& option = arguments[i];
        if (!isOption(option)) {
            return "There's no option " + option + " for add (give a file whose name begins with \"-\" as ./" + option +
                   "): " + usageLine();
        }
        // parts marks a folder or checksum only directly after the option that took it, so the
        // next argument's part settles whether this option has its value.
        const bool valued = i + 1 < arguments.size() && read[i + 1] != Part::option && read[i + 1] != Part::source;
        if (!valued) {
            return option + (option == folderOption ? " needs a folder after it: " : " needs a hash after it: ") +
                   usageLine();
        }
    }
    return std::nullopt;
}

} // namespace RillvaneShell::AddGrammar
