/*
 * Says where the control socket and its lock file are and how requests and answers look as bytes:
 * a request is a JSON array of strings, an answer a status line followed by its text.
 */
#include "Rillvane/ControlSocket.h"

#include "System/Json.h"
#include "System/Paths.h"
#include "System/Unicode.h"

#include <cerrno>
#include <cstring>

namespace Rillvane::ControlSocket {

std::filesystem::path path() {
    return System::Paths::runtime() / "control.sock";
}

std::filesystem::path lockPath() {
    return System::Paths::runtime() / "app.lock";
}

std::optional<sockaddr_un> address() {
    const std::string text = path().string();
    // The copy below checks nothing, so maxPathBytes must not exceed what sun_path holds.
    if (text.size() > maxPathBytes) {
        return std::nullopt;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.data(), text.size());
    return address;
}

void writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a client that hung up into an error here; the signal would end the
        // process by default. If 4 of 10 bytes go out, the loop sends the other 6.
        const ssize_t written = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            // The rest is dropped and the caller isn't told; a send time-out ends here too.
            return;
        }
    }
}

std::string encodeRequest(const std::vector<std::string>& arguments) {
    System::Json::Value array = System::Json::Value::array();
    for (const std::string& argument : arguments) {
        array.push_back(argument);
    }
    return System::Json::dump(array);
}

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
        // One element of another type refuses the whole request, while an empty array is a valid,
        // empty list.
        if (!element.is_string()) {
            return std::nullopt;
        }
        arguments.push_back(element.get<std::string>());
    }
    return arguments;
}

std::string encodeAnswer(const CommandCenter::Reply& reply) {
    return (reply.ok ? "ok\n" : "error\n") + reply.text;
}

std::optional<CommandCenter::Reply> decodeAnswer(std::string_view bytes) {
    const std::string text = System::Unicode::utf8(System::Unicode::codePoints(bytes));
    const std::size_t newline = text.find('\n');
    if (newline == std::string::npos) {
        return std::nullopt;
    }
    // Only the first newline splits, so the text may hold more: "error\nno\nlink" gives a failure
    // with the text "no\nlink". A first line other than exactly "ok" counts as a failure.
    return CommandCenter::Reply{text.compare(0, newline, "ok") == 0, text.substr(newline + 1)};
}

} // namespace Rillvane::ControlSocket
