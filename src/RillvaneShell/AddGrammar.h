#pragma once

#include <optional>
#include <string>
#include <vector>

// How add's arguments read, for everyone who reads them: the tool (which makes their paths absolute and spreads a
// long add over several requests), the command center's checks and the add command itself.
namespace RillvaneShell::AddGrammar {

// What one argument of add is.
enum class Part {
    source,   // a link, text holding links, or a text file of them
    option,   // "--to" or a checksum option, with a value after it; or an option add doesn't have (`misuse`)
    folder,   // the value of "--to"
    checksum, // the value of a checksum option
};

// The arguments with each "--to=<folder>" and "--checksum=<hash>" (or a checksum option of another name) written as
// the two words it stands for; every other argument as it was.
std::vector<std::string> spread(const std::vector<std::string>& arguments);

// The part of each of `arguments` (those after the word, spread). The options are "--to" and the checksum options
// ("--checksum", "--sha256", "--sha1", "--md5": the digest's length gives the algorithm, whichever introduced it),
// written exactly. An option takes the argument after it as its value unless that begins with "-"; any argument
// that begins with "-" and is no value is an option, which `misuse` refuses when it has no value or add doesn't
// have it (a file whose name begins with "-" is given as "./-name").
std::vector<Part> parts(const std::vector<std::string>& arguments);

// Why `arguments` (spread) aren't add's: an option add doesn't have, or one without its value; absent when each
// option is add's and has its value.
std::optional<std::string> misuse(const std::vector<std::string>& arguments);

} // namespace RillvaneShell::AddGrammar
