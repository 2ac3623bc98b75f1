#pragma once

#include "Rillvane/CommandCenter.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

// What the control server and the command-line client share: where the socket is, its address, and the wire form of
// a request (one compact JSON array of texts, the word first, ended by the client's half-close) and of its answer
// (a status line "ok" or "error", a line feed, then the text up to the end of the stream).
namespace Rillvane::ControlSocket {

// The most bytes of path the address holds, its terminating zero byte not counted.
inline constexpr std::size_t maxPathBytes = sizeof(sockaddr_un::sun_path) - 1;
// The length handed to bind and connect: the whole address record.
inline constexpr socklen_t addressLength = sizeof(sockaddr_un);

// "control.sock" in the runtime folder: $XDG_RUNTIME_DIR/Rillvane, else the Application Support folder.
std::filesystem::path path();
// "app.lock" beside the socket: whoever holds it is the one running application of this user.
std::filesystem::path lockPath();
// The local-domain address of `path()`, or absent when the path is longer than `maxPathBytes`.
std::optional<sockaddr_un> address();

// Writes all the bytes, going on after partial and interrupted writes and stopping silently at any other failure
// or a write that writes nothing. A peer that has gone away never raises SIGPIPE.
void writeAll(int descriptor, std::string_view bytes);

// The request for a list of texts. Bytes that are not UTF-8 are sent as replacement characters.
std::string encodeRequest(const std::vector<std::string>& arguments);
// The texts of a request, or absent unless it is a JSON array whose elements are all texts (any spacing).
std::optional<std::vector<std::string>> decodeRequest(std::string_view bytes);

// "ok\n" or "error\n" followed by the text.
std::string encodeAnswer(const CommandCenter::Reply& reply);
// The reply in an answer, read as UTF-8 with replacement characters; absent when it holds no line feed.
std::optional<CommandCenter::Reply> decodeAnswer(std::string_view bytes);

} // namespace Rillvane::ControlSocket
