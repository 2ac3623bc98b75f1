#pragma once

// A transfer's life. The engine's thread moves it with accept() and cancel(), the transfer loop makes every other
// move; each one goes through one place that keeps to `allowed` and logs it.
namespace RillvaneLinux {

enum class TransferState {
    asking,    // a request of the redirect chain is out; no final answer yet
    answered,  // the final answer's head is posted; the engine decides, the body waits in the network
    held,      // the engine decides; libcurl holds the first chunk of the body
    accepted,  // the engine accepted; the loop is yet to act on it
    receiving, // the body flows into the file
    throttled, // the speed limit pauses the body
    done,      // the one finished or failed event is posted
    cancelled, // nothing more is written, posted or delivered
};

const char* name(TransferState state);

// The moves a transfer may make. Refusing every other one is what gives a transfer at most one terminal event,
// none after cancel(), and a body only once the engine accepted it after the answer.
bool allowed(TransferState from, TransferState to);

bool over(TransferState state);

// Whether silence counts against the idle timeout: not while the engine decides, nor while the limit pauses.
bool waitsForData(TransferState state);

// Whether the engine's accept has been acted on or is about to be: the body belongs to the file.
bool isAccepted(TransferState state);

} // namespace RillvaneLinux
