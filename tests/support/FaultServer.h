#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace TestSupport {

// A tiny HTTP server on 127.0.0.1 whose answers the test writes byte by byte, for what a real server does not do
// on request: stalling, resetting the connection, cutting a body short, answering something that is not HTTP. Each
// connection runs the handler on a thread of its own once the request head has arrived. The destructor wakes every
// stall, closes every connection and joins the threads, so a test never outlives its server.
class FaultServer {
public:
    class Connection {
    public:
        // The request head as received, up to and including the blank line.
        const std::string& head() const { return head_; }
        // Sends the bytes; false once the peer is gone or the server stops.
        bool send(std::string_view bytes);
        // Waits `duration`, or less when the server stops.
        void stall(std::chrono::milliseconds duration);
        // Ends the connection with a reset instead of an orderly close.
        void reset();

    private:
        friend class FaultServer;
        Connection(FaultServer& server, int fd, std::string head) : server_(server), fd_(fd), head_(std::move(head)) {}

        FaultServer& server_;
        int fd_;
        std::string head_;
    };
    using Handler = std::function<void(Connection&)>;

    explicit FaultServer(Handler handler);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by the path.
    std::string url(std::string_view path) const;
    // The request heads received so far, in order.
    std::vector<std::string> heads() const;

    // A complete answer with the given status line tail, header lines and body (Content-Length added).
    static std::string answer(std::string_view status, std::string_view headers, std::string_view body);

private:
    void acceptLoop();
    void serve(int fd);
    bool stopping() const;

    Handler handler_;
    int listener_ = -1;
    int wake_ = -1; // an eventfd that ends the accept loop
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::vector<std::string> heads_;
    std::vector<int> open_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

} // namespace TestSupport
