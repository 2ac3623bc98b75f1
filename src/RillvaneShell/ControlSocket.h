#pragma once

#include "RillvaneShell/CommandCenter.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

// What the control server and its clients (the command-line tool, and a second launch of the application handing
// its links over) share: where the socket is, its address, the wire form of a request (one compact JSON array of
// texts, the word first, ended by the client's half-close) and of its answer (a status line "ok" or "error", a line
// feed, then the text up to the end of the stream), reading either to its end, and the client itself.
namespace RillvaneShell::ControlSocket {

// The most bytes of path the address holds, its terminating zero byte not counted.
inline constexpr std::size_t maxPathBytes = sizeof(sockaddr_un::sun_path) - 1;
// The length handed to bind and connect: the whole address record.
inline constexpr socklen_t addressLength = sizeof(sockaddr_un);

// "control.sock" in the runtime folder: $XDG_RUNTIME_DIR/Rillvane, else the XDG data folder.
std::filesystem::path path();
// "app.lock" beside the socket: whoever holds it is the one running application of this user.
std::filesystem::path lockPath();
// The local-domain address of `path()`, or absent when the path is longer than `maxPathBytes`.
std::optional<sockaddr_un> address();

// The request word a launch hands its links over with, "--open-url": no command word, and no word the tool sends
// for a command.
inline constexpr std::string_view openWord = "--open-url";

// What a client answers when the process on the socket belongs to another user: it never reads that answer.
inline constexpr std::string_view foreignServer =
    "Something run by another user answers on Rillvane's socket, so Rillvane won't talk to it.";

// Why the folder holding the socket can't be trusted: it is a link, not a folder, another user's, or one that other
// users may write into (where they could put their own socket). Absent when it is fine or not there at all.
std::optional<std::string> folderProblem(const std::filesystem::path& folder);

// Writes all the bytes, going on after partial and interrupted writes and stopping silently at any other failure
// or a write that writes nothing. A peer that has gone away never raises SIGPIPE.
void writeAll(int descriptor, std::string_view bytes);

// How reading a stream to its end stopped.
enum class End {
    finished, // the peer closed its end
    failed,   // reading failed (the connection was reset, memory ran out)
    full,     // the limit was reached
    timedOut, // nothing came for the patience given (or waiting failed)
    woken,    // the wake descriptor became readable
};
struct Received {
    std::string bytes;
    End end;
};
// Reads until the stream ends or at least `limit` bytes are in (the last chunk read is kept whole). With
// `patience`, each wait for bytes lasts at most that long; with a `wake` descriptor, its becoming readable ends the
// read at once.
Received receive(int descriptor, std::size_t limit, std::size_t chunkSize,
                 std::optional<std::chrono::milliseconds> patience = std::nullopt, int wake = -1);

// Sends the request to the running application and reads its answer, of any length. A folder that `folderProblem`
// refuses, or a listener of another user (told by its credentials), gives a refusal with the sentence saying so, and
// the request is never sent. Absent when nothing listens on the socket, when the answer holds no status line, or,
// with `patience`, when the answer stops coming for that long; without it a command may take as long as it needs. An
// answer that could not be read to its end is a refusal that says so (`unreadAnswer`), never part of one.
inline constexpr std::string_view unreadAnswer = "Rillvane's answer couldn't be read to its end.";
std::optional<CommandCenter::Reply> send(const std::vector<std::string>& arguments,
                                         std::optional<std::chrono::milliseconds> patience = std::nullopt);

// The request for a list of texts. Bytes that are not UTF-8 are sent as replacement characters.
std::string encodeRequest(const std::vector<std::string>& arguments);
// The texts of a request, or absent unless it is a JSON array whose elements are all texts (any spacing).
std::optional<std::vector<std::string>> decodeRequest(std::string_view bytes);

// "ok\n" or "error\n" followed by the text, made in the reply's own text: a long answer is not copied. A reply
// carried out with a note has the status line "ok <bytes of the note>", the note following the line feed.
std::string encodeAnswer(CommandCenter::Reply reply);
// The reply in an answer, read as UTF-8 with replacement characters; absent when it holds no line feed.
std::optional<CommandCenter::Reply> decodeAnswer(std::string_view bytes);

} // namespace RillvaneShell::ControlSocket
