/*
 * Both ends of the control conversation over a Unix stream socket: where the socket lives, whether
 * its folder may be used, and how requests and answers are turned into bytes and back. A request
 * is a JSON array of strings ended by the sender closing its writing side; an answer is a status
 * line, an optional note and the text. `send` is the client's whole exchange and runs the other
 * functions in order, each step depending on the checks before it. Nothing is kept between calls.
 */
#include "RillvaneShell/ControlSocket.h"

#include "System/Descriptor.h"
#include "System/Json.h"
#include "System/Numbers.h"
#include "System/Paths.h"
#include "System/Unicode.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace RillvaneShell::ControlSocket {

std::filesystem::path path() {
    return System::Paths::runtime() / "control.sock";
}

std::filesystem::path lockPath() {
    return System::Paths::runtime() / "app.lock";
}

// Absent when the path is longer than `maxPathBytes`, since a cut path would name a different
// socket. The structure is zeroed first because the copy brings no terminator.
std::optional<sockaddr_un> address() {
    const std::string text = path().string();
    if (text.size() > maxPathBytes) {
        return std::nullopt;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.data(), text.size());
    return address;
}

std::optional<std::string> folderProblem(const std::filesystem::path& folder) {
    struct stat facts {};
    // `lstat` looks at the name itself; `stat` would follow a link and report the folder behind
    // it. A folder that can't be examined, such as one not made yet, counts as no problem here.
    if (::lstat(folder.c_str(), &facts) != 0) {
        return std::nullopt;
    }
    const std::string start = "Rillvane won't use " + folder.string() + " for its socket: ";
    if (S_ISLNK(facts.st_mode)) {
        return start + "it's a link.";
    }
    if (!S_ISDIR(facts.st_mode)) {
        return start + "it isn't a folder.";
    }
    if (facts.st_uid != ::geteuid()) {
        return start + "it belongs to another user.";
    }
    // Only write permission matters: 0755 passes, while 0770 is refused because its group could
    // replace the socket.
    if ((facts.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return start + "other users can change it.";
    }
    return std::nullopt;
}

// Returns silently when the peer is gone or sending fails, so a caller learns of it only from what
// it reads afterwards.
void writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        // `MSG_NOSIGNAL` turns a closed peer into an error return; otherwise SIGPIPE would by
        // default end the process. A send may take only part: of 100 bytes with 60 taken, the loop
        // goes on with the last 40.
        const ssize_t written = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

// Reads until the peer closes, `limit` is reached, a wait runs out or `wake` stirs; whatever
// arrived by then stays in `bytes`. `patience` bounds each wait for more bytes, not the whole
// read, and without it the wait is endless. A negative `wake` means there is none.
Received receive(int descriptor, std::size_t limit, std::size_t chunkSize,
                 std::optional<std::chrono::milliseconds> patience, int wake) {
    Received received{{}, End::finished};
    std::vector<char> chunk(chunkSize);
    const int waitMilliseconds = patience ? static_cast<int>(patience->count()) : -1;
    while (received.bytes.size() < limit) {
        pollfd watched[2] = {{descriptor, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(watched, wake >= 0 ? 2 : 1, waitMilliseconds);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Checked before the data, so a wake-up wins even when bytes are waiting too.
        if (ready > 0 && wake >= 0 && watched[1].revents != 0) {
            received.end = End::woken;
            return received;
        }
        if (ready <= 0) {
            received.end = End::timedOut;
            return received;
        }
        // With `wake` quiet, only `descriptor` can have ended the wait. A hang-up also lands here:
        // leftover bytes are read first, then 0 marks the end.
        const ssize_t got = ::recv(descriptor, chunk.data(), chunk.size(), 0);
        if (got > 0) {
            try {
                received.bytes.append(chunk.data(), static_cast<std::size_t>(got));
            } catch (const std::bad_alloc&) {
                received.end = End::failed;
                return received;
            }
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            received.end = got == 0 ? End::finished : End::failed;
            return received;
        }
    }
    // Chunks aren't trimmed, so `bytes` can exceed the limit: with a limit of 100 and chunks of
    // 64, two full reads leave 128. Input of exactly `limit` bytes also ends as `full`.
    received.end = End::full;
    return received;
}

// Absent means no usable answer: no address, no connection, a wait that ran out or a reply without
// a status line. A refusal carries a sentence to show instead.
std::optional<CommandCenter::Reply> send(const std::vector<std::string>& arguments,
                                         std::optional<std::chrono::milliseconds> patience) {
    const std::optional<sockaddr_un> destination = address();
    if (!destination) {
        return std::nullopt;
    }
    if (auto problem = folderProblem(path().parent_path())) {
        return CommandCenter::Reply::refused(*problem);
    }
    // Encoded before connecting: a long request must not keep the server waiting for its first byte.
    const std::string request = encodeRequest(arguments);
    System::Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*destination), addressLength) != 0) {
        return std::nullopt;
    }
    // Whoever listens must be this user: another could have put a socket of its own at the name.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer ||
        peer.uid != ::getuid()) {
        return CommandCenter::Reply::refused(std::string(foreignServer));
    }
    // Sent only after the peer's user is checked, so a stranger never sees the command. The
    // shutdown after it marks the request's end; without it the server would go on waiting for
    // more.
    writeAll(socket.get(), request);
    ::shutdown(socket.get(), SHUT_WR);
    constexpr std::size_t chunkSize = 65'536;
    // However long: a list of many thousand downloads runs to tens of mebibytes.
    Received answer = receive(socket.get(), std::numeric_limits<std::size_t>::max(), chunkSize, patience);
    if (answer.end == End::timedOut) {
        return std::nullopt;
    }
    if (answer.end == End::failed) {
        return CommandCenter::Reply::refused(std::string(unreadAnswer));
    }
    return decodeAnswer(answer.bytes);
}

std::string encodeRequest(const std::vector<std::string>& arguments) {
    System::Json::Value array = System::Json::Value::array();
    for (const std::string& argument : arguments) {
        array.push_back(argument);
    }
    return System::Json::dump(array);
}

// All or nothing: one element that isn't a string rejects the whole request. An empty array gives
// an empty list.
std::optional<std::vector<std::string>> decodeRequest(std::string_view bytes) {
    System::Json::Value value;
    try {
        value = System::Json::parse(bytes);
    } catch (const System::DecodingError&) {
        return std::nullopt;
    }
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> arguments;
    arguments.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        arguments.push_back(element.get<std::string>());
    }
    return arguments;
}

std::string encodeAnswer(CommandCenter::Reply reply) {
    std::string head = reply.ok ? "ok" : "error";
    // The note's length goes in bytes, so it may hold newlines itself: note "hello" and text
    // "world" become "ok 5", a newline, then "helloworld". A failed reply's note isn't sent.
    if (reply.ok && !reply.note.empty()) {
        head += " " + std::to_string(reply.note.size()) + "\n" + reply.note;
    } else {
        head += "\n";
    }
    reply.text.insert(0, head);
    return std::move(reply.text);
}

std::optional<CommandCenter::Reply> decodeAnswer(std::string_view bytes) {
    // An answer is almost always UTF-8 already: only one that isn't is rebuilt, a code point at a time, with
    // replacement characters (a long list would otherwise cost four bytes a byte and a pass of its own).
    std::string text = System::Unicode::isValidUtf8(bytes) ? std::string(bytes)
                                                           : System::Unicode::utf8(System::Unicode::codePoints(bytes));
    const std::size_t newline = text.find('\n');
    if (newline == std::string::npos) {
        return std::nullopt;
    }
    const std::string_view status = std::string_view(text).substr(0, newline);
    CommandCenter::Reply reply{status == "ok", {}, {}};
    // "ok <n>": a note of n bytes comes before the text.
    if (status.starts_with("ok ")) {
        const auto size = System::Numbers::parseInt64(status.substr(3));
        // For "ok 5", a newline and "helloworld", the newline is at 4 of 15 bytes, leaving 10, so
        // a note of 5 fits. The digit test turns away a sign or space before the number. A count
        // that fails falls through to below, where the status isn't plain "ok" and the reply
        // counts as an error.
        if (size && *size >= 0 && static_cast<std::size_t>(*size) <= text.size() - newline - 1 &&
            std::isdigit(static_cast<unsigned char>(status[3])) != 0) {
            reply.ok = true;
            // Copied out before the erase below, which shifts the text it is taken from.
            reply.note = text.substr(newline + 1, static_cast<std::size_t>(*size));
            text.erase(0, newline + 1 + static_cast<std::size_t>(*size));
            reply.text = std::move(text);
            return reply;
        }
    }
    text.erase(0, newline + 1);
    reply.text = std::move(text);
    return reply;
}

} // namespace RillvaneShell::ControlSocket
