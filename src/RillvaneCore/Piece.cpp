/*
 * Does the arithmetic on download ranges and stores them as JSON. A piece's state is just its
 * start, optional end and bytes done; position, remainder and completeness are worked out from
 * these on each call, so they cannot go stale. The list's totals and JSON build on the single
 * pieces.
 */
#include "RillvaneCore/Piece.h"

#include "System/Numbers.h"

#include <algorithm>

namespace RillvaneCore {

using System::Numbers::saturatingAdd;
using System::Numbers::saturatingSubtract;

std::int64_t Piece::next() const {
    return saturatingAdd(start, done);
}

std::optional<std::int64_t> Piece::remaining() const {
    if (!end) {
        return std::nullopt;
    }
    // A `done` beyond the range would go negative: start 100, end 200, done 150 gives 200 - 250 =
    // -50, returned as 0.
    return std::max<std::int64_t>(saturatingSubtract(*end, next()), 0);
}

std::optional<std::int64_t> Piece::length() const {
    if (!end) {
        return std::nullopt;
    }
    return saturatingSubtract(*end, start);
}

// A piece without an end is never complete, however many bytes it has.
bool Piece::isComplete() const {
    return end && next() >= *end;
}

void Piece::setDone(std::int64_t value) {
    // The upper bound is applied before the lower one, so an end before the start, a negative
    // length, still leaves `done` at 0.
    if (auto limit = length(); limit && value > *limit) {
        value = *limit;
    }
    done = std::max<std::int64_t>(value, 0);
}

System::Json::Value Piece::toJson() const {
    System::Json::Value json = System::Json::Value::object();
    json["start"] = start;
    if (end) {
        json["end"] = *end;
    }
    json["done"] = done;
    return json;
}

Piece Piece::fromJson(const System::Json::Value& value) {
    const auto& object = System::Json::asObject(value, "piece");
    return Piece{
        .start = System::Json::requireInt64(object, "start"),
        .end = System::Json::optionalInt64(object, "end"),
        .done = System::Json::requireInt64(object, "done"),
    };
}

std::int64_t PieceList::doneBytes() const {
    std::int64_t total = 0;
    for (const auto& piece : pieces_) {
        total = saturatingAdd(total, piece.done);
    }
    return total;
}

// all_of is true for an empty range, hence the separate test.
bool PieceList::allComplete() const {
    return !pieces_.empty() &&
           std::all_of(pieces_.begin(), pieces_.end(), [](const Piece& piece) { return piece.isComplete(); });
}

std::optional<std::size_t> PieceList::index(std::int64_t starting) const {
    auto found =
        std::find_if(pieces_.begin(), pieces_.end(), [&](const Piece& piece) { return piece.start == starting; });
    if (found == pieces_.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - pieces_.begin());
}

System::Json::Value PieceList::toJson() const {
    System::Json::Value json = System::Json::Value::array();
    for (const auto& piece : pieces_) {
        json.push_back(piece.toJson());
    }
    return json;
}

PieceList PieceList::fromJson(const System::Json::Value& value) {
    const auto& array = System::Json::asArray(value, "pieces");
    std::vector<Piece> pieces;
    pieces.reserve(array.size());
    for (const auto& element : array) {
        pieces.push_back(Piece::fromJson(element));
    }
    return PieceList(std::move(pieces));
}

} // namespace RillvaneCore
