/*
 * Holds the rules of a transfer's states as plain functions with no stored state: the caller
 * passes in the current state and makes the move itself. `allowed` judges a move, and the other
 * predicates group states for callers.
 */
#include "RillvaneLinux/TransferState.h"

namespace RillvaneLinux {

using State = TransferState;

const char* name(State state) {
    switch (state) {
    case State::asking:
        return "asking";
    case State::answered:
        return "answered";
    case State::held:
        return "held";
    case State::accepted:
        return "accepted";
    case State::receiving:
        return "receiving";
    case State::throttled:
        return "throttled";
    case State::done:
        return "done";
    case State::cancelled:
        return "cancelled";
    }
    // Reached just by a value outside the enumerators.
    return "?";
}

bool allowed(State from, State to) {
    switch (to) {
    case State::asking:
        return false;
    case State::answered:
        return from == State::asking;
    case State::held:
        return from == State::answered;
    case State::accepted:
        return from == State::answered || from == State::held;
    case State::receiving:
        return from == State::accepted || from == State::throttled;
    case State::throttled:
        return from == State::receiving;
    case State::done:
        // Open to each unfinished state, even `asking`, so a transfer can fail before any answer.
        return from != State::done && from != State::cancelled;
    case State::cancelled:
        // A `done` transfer may still be cancelled; nothing leads out of `cancelled`.
        return from != State::cancelled;
    }
    return false;
}

bool over(State state) {
    return state == State::done || state == State::cancelled;
}

bool waitsForData(State state) {
    return state == State::asking || state == State::accepted || state == State::receiving;
}

bool isAccepted(State state) {
    return state == State::accepted || state == State::receiving || state == State::throttled;
}

} // namespace RillvaneLinux
