/*
 * Turns transfer requests, responses, file origins and events into one-line text, through the
 * PrintTo overloads that GoogleTest finds by argument-dependent lookup. That lookup is why the
 * event printers sit in the nested namespace of the event types. Absent optional parts are left
 * out, so the text shows just what was set.
 */
#pragma once

#include "RillvaneEngine/Transfer.h"

#include <optional>
#include <ostream>

// Readable failure messages for the transfer types.
namespace RillvaneEngine {

namespace PrintDetail {
// Starts with the separator, so it can follow the URL directly; a request from 100 with no end
// adds ", from 100" and nothing for the end.
template <class T> void optional(std::ostream* out, const char* name, const std::optional<T>& value) {
    if (value) {
        *out << ", " << name << " " << *value;
    }
}
} // namespace PrintDetail

inline void PrintTo(const TransferRequest& request, std::ostream* out) {
    *out << "{" << request.url.absoluteString();
    PrintDetail::optional(out, "from", request.from);
    PrintDetail::optional(out, "to", request.to);
    PrintDetail::optional(out, "ifRange", request.ifRange);
    if (request.referrer) {
        *out << ", referrer " << request.referrer->absoluteString();
    }
    *out << ", \"" << request.label << "\"}";
}

inline void PrintTo(const TransferResponse& response, std::ostream* out) {
    *out << "{" << response.status << " " << response.url.absoluteString();
    for (const auto& [name, value] : response.headers()) {
        *out << ", " << name << ": " << value;
    }
    *out << "}";
}

inline void PrintTo(const FileOrigin& origin, std::ostream* out) {
    *out << "{" << origin.url.absoluteString();
    if (origin.referrer) {
        *out << ", referrer " << origin.referrer->absoluteString();
    }
    *out << "}";
}

namespace TransferEvents {

inline void PrintTo(const Response& event, std::ostream* out) {
    *out << "response ";
    // The overloads in this namespace hide the outer ones from ordinary scope lookup, so the
    // qualified name goes straight to the response printer.
    RillvaneEngine::PrintTo(event.response, out);
}
inline void PrintTo(const Progress& event, std::ostream* out) {
    *out << "progress " << event.bytes;
}
inline void PrintTo(const Finished& event, std::ostream* out) {
    *out << "finished " << event.bytes;
}
inline void PrintTo(const Failed& event, std::ostream* out) {
    *out << "failed \"" << event.error.message << "\" after " << event.written;
}

} // namespace TransferEvents
} // namespace RillvaneEngine
