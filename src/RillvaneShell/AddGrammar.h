#pragma once

#include <string>
#include <vector>

// How add's arguments read, for everyone who reads them: the tool (which makes their paths absolute and spreads a
// long add over several requests), the command center's checks and the add command itself.
namespace RillvaneShell::AddGrammar {

// What one argument of add is.
enum class Part {
    source,   // a link, text holding links, or a text file of them
    option,   // "--to" or a checksum option, with a value after it
    folder,   // the value of "--to"
    checksum, // the value of a checksum option
};

// The part of each of `arguments` (those after the word). The options are "--to" and the checksum options
// ("--checksum", "--sha256", "--sha1", "--md5": the digest's length gives the algorithm, whichever introduced it).
// An option takes the argument after it as its value; an option with nothing after it is a source, as any text.
std::vector<Part> parts(const std::vector<std::string>& arguments);

} // namespace RillvaneShell::AddGrammar
