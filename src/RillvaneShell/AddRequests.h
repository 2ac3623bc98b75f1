#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// How the command-line tool sends an add that is too long for one request (`rillvane add $(cat links.txt)`): the
// texts and files given are spread, whole and in order, over as many requests as needed, each under the server's
// request limit and each with the add's options ("--to" and the checksum options with their values). One argument
// never exceeds what the system lets a program be given (128 KiB), far below the limit.
namespace RillvaneShell::AddRequests {

// The requests for `arguments` (the word "add" first): the arguments themselves when their request is shorter than
// `limit` bytes; absent when one argument could not travel in a request under the limit.
std::optional<std::vector<std::vector<std::string>>> split(const std::vector<std::string>& arguments,
                                                           std::size_t limit);

} // namespace RillvaneShell::AddRequests
