// Transfers against a server that misbehaves on purpose, and the transport's process-wide guarantees.
#include "RillvaneLinux/CurlFailure.h"
#include "RillvaneLinux/CurlTransfer.h"
#include "RillvaneLinux/CurlTransport.h"
#include "RillvaneLinux/SpeedLimiter.h"
#include "support/Engine/EngineLogCapture.h"
#include "support/FaultServer.h"
#include "support/Linux/TransferHarness.h"
#include "support/Nginx.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <new>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/utsname.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace TestSupport;
using RillvaneEngine::TransferRequest;
using Kind = RillvaneEngine::TransferError::Kind;
using namespace std::string_literals;

const std::string body = patternBytes(200'000, 3);

// The head's lines after the request line, without their line ends.
std::vector<std::string> headerLines(const std::string& head) {
    std::vector<std::string> lines;
    std::istringstream in(head);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && line != "\r") {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

TEST(CurlTransferFaults, SendsItsHeadersInOrderOnSingleLines) {
    FaultServer server([](FaultServer::Connection& connection) {
        connection.send(FaultServer::answer("206 Partial Content", "", "x"));
    });
    TransferHarness harness;
    auto run = harness.start(TransferRequest{.url = link(server.url("/file.bin")),
                                             .from = 0,
                                             .ifRange = "\"v1\"\r\nX-Injected: yes\0more"s,
                                             .referrer = link("https://me:pw@example.com/from#frag"),
                                             .label = "head"});
    ASSERT_TRUE(harness.waitForAnswer(run));
    run.transfer->cancel();
    ASSERT_EQ(server.heads().size(), 1u);
    const auto lines = headerLines(server.heads().front());
    std::vector<std::string> ours;
    for (const std::string& line : lines) {
        for (const char* name : {"User-Agent:", "Accept-Encoding:", "Range:", "If-Range:", "Referer:"}) {
            if (line.starts_with(name)) {
                ours.push_back(line);
            }
        }
        EXPECT_FALSE(line.starts_with("X-Injected")) << line;
    }
    EXPECT_EQ(ours, (std::vector<std::string>{
                        "User-Agent: " + RillvaneLinux::CurlTransport::userAgent(),
                        "Accept-Encoding: identity",
                        "Range: bytes=0-",
                        "If-Range: \"v1\"X-Injected: yesmore",
                        "Referer: https://example.com/from",
                    }));
    EXPECT_EQ(server.heads().front().rfind("GET /file.bin HTTP/1.1\r\n", 0), 0u);
}

TEST(CurlTransferFaults, SendsNoRangeWithoutAFirstByte) {
    FaultServer server(
        [](FaultServer::Connection& connection) { connection.send(FaultServer::answer("200 OK", "", "x")); });
    TransferHarness harness;
    auto run = harness.start(TransferRequest{.url = link(server.url("/f")), .to = 99, .label = "no range"});
    ASSERT_TRUE(harness.waitForAnswer(run));
    run.transfer->cancel();
    ASSERT_EQ(server.heads().size(), 1u);
    EXPECT_EQ(server.heads().front().find("Range:"), std::string::npos);
}

// What a misbehaving server does after the request arrives, and how the transfer must end.
struct Fault {
    std::string name;
    std::function<void(FaultServer::Connection&)> serve;
    bool answered;
    std::string message;
    std::int64_t written;
    Kind kind;
};

void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.name;
}

std::string headFor(std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

class CurlTransferFault : public ::testing::TestWithParam<Fault> {};

TEST_P(CurlTransferFault, EndsWithTheRightSentence) {
    const Fault& fault = GetParam();
    FaultServer server(fault.serve);
    TransferHarness harness(RillvaneLinux::CurlOptions{.idleTimeout = 1s});
    auto piece = std::make_shared<MemoryPiece>();
    auto run = harness.start(TransferRequest{.url = link(server.url("/f")), .from = 0, .label = fault.name});
    ASSERT_TRUE(harness.waitForAnswer(run));
    EXPECT_EQ(run.recorded->answered(), fault.answered);
    if (run.recorded->answered()) {
        run.transfer->accept(piece, 0, std::nullopt);
    }
    ASSERT_TRUE(harness.waitForEnd(run, 10s));
    EXPECT_EQ(run.recorded->failed(), (Events::Failed{{fault.message, false, fault.kind}, fault.written}));
    EXPECT_EQ(run.recorded->terminalCount(), 1u);
    EXPECT_EQ(piece->bytes(), body.substr(0, static_cast<std::size_t>(fault.written)));
    harness.queue.runFor(200ms);
    EXPECT_EQ(run.recorded->terminalCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CurlTransferFault,
    ::testing::Values(Fault{"silentBeforeAnswering", [](FaultServer::Connection& c) { c.stall(10s); }, false,
                            "The server stopped answering.", 0, Kind::network},
                      Fault{"stallInTheBody",
                            [](FaultServer::Connection& c) {
                                c.send(headFor(body.size()) + body.substr(0, 1000));
                                c.stall(10s);
                            },
                            true, "The server stopped answering.", 1000, Kind::network},
                      Fault{"notHTTP",
                            [](FaultServer::Connection& c) {
                                c.send("SSH-2.0-OpenSSH_9.2\r\n\r\nsomething else entirely\r\n");
                            },
                            false, "The server's answer wasn't HTTP.", 0, Kind::server},
                      Fault{"closedWithoutAnswer", [](FaultServer::Connection&) {}, false,
                            "The server closed the connection without answering.", 0, Kind::network},
                      Fault{"cutShort",
                            [](FaultServer::Connection& c) {
                                c.send(headFor(body.size()) + body.substr(0, 5000));
                                c.stall(100ms);
                            },
                            true, "The server closed the connection early.", 5000, Kind::network},
                      Fault{"reset",
                            [](FaultServer::Connection& c) {
                                c.send(headFor(body.size()) + body.substr(0, 5000));
                                c.stall(100ms);
                                c.reset();
                            },
                            true, "The connection to the server broke off.", 5000, Kind::network}),
    [](const auto& info) { return info.param.name; });

TEST(CurlTransferFaults, ALengthThatIsNoDecimalCountIsRefusedAndWritesNothing) {
    // libcurl would read "0x3e8" as 0 and end the body before its first byte.
    for (const std::string length : {"0x3e8", "1e3", "1000 bytes", "abc", ""}) {
        SCOPED_TRACE(length);
        FaultServer server([&](FaultServer::Connection& connection) {
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\nConnection: close\r\n\r\n" + body);
        });
        TransferHarness harness;
        auto run = harness.start(TransferRequest{.url = link(server.url("/f")), .from = 0, .label = "no number"});
        ASSERT_TRUE(harness.waitForEnd(run));
        EXPECT_FALSE(run.recorded->answered());
        ASSERT_TRUE(run.recorded->failed());
        // libcurl refuses some of them itself, as the weird answer it takes them for; either way it is the length.
        EXPECT_EQ(run.recorded->failed()->error.message, "The server sent a length Rillvane can't read.");
        EXPECT_EQ(run.recorded->failed()->error.kind, Kind::server);
    }
    // A decimal count, with spaces or a sign as the reader takes them, is a length.
    FaultServer server([&](FaultServer::Connection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length:  +" + std::to_string(body.size()) + " \r\n\r\n" + body);
    });
    TransferHarness harness;
    auto piece = std::make_shared<MemoryPiece>();
    auto run = harness.start(TransferRequest{.url = link(server.url("/f")), .from = 0, .label = "a number"});
    ASSERT_TRUE(harness.waitForAnswer(run));
    ASSERT_TRUE(run.recorded->answered());
    run.transfer->accept(piece, 0, std::nullopt);
    ASSERT_TRUE(harness.waitForEnd(run));
    EXPECT_EQ(piece->bytes(), body);
}

TEST(CurlTransferFaults, AFailingWriteReportsTheBytesBeforeIt) {
    FaultServer server([](FaultServer::Connection& connection) {
        connection.send(headFor(body.size()));
        // Chunks apart in time: what was gathered is written at least every quarter second.
        for (std::size_t at = 0; at < body.size(); at += 1000) {
            if (!connection.send(body.substr(at, 1000))) {
                return;
            }
            connection.stall(20ms);
        }
    });
    TransferHarness harness;
    auto piece =
        std::make_shared<MemoryPiece>(3, "No space left on device", RillvaneEngine::FileFailure::Kind::noSpace);
    auto run = harness.start(TransferRequest{.url = link(server.url("/f")), .from = 0, .label = "full disk"});
    ASSERT_TRUE(harness.waitForAnswer(run));
    run.transfer->accept(piece, 0, std::nullopt);
    ASSERT_TRUE(harness.waitForEnd(run));
    const auto writes = piece->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(run.recorded->failed(),
              (Events::Failed{{"Couldn't write to the file: No space left on device", false, Kind::noSpace},
                              static_cast<std::int64_t>(writes[0].size + writes[1].size)}));
}

// A piece file that throws something other than its FileError: the transfer ends as what was thrown, a file's
// trouble as a write failure in the system's words, never as a lack of memory it wasn't.
class ThrowingPiece final : public RillvaneEngine::PieceFile {
public:
    explicit ThrowingPiece(std::function<void()> raise) : raise_(std::move(raise)) {}
    void write(std::span<const std::byte>, std::int64_t) override { raise_(); }
    void sync() override {}
    void close() override {}
    const System::Url& url() const override { return url_; }
    bool startedEmpty() const override { return true; }

private:
    const System::Url url_ = System::Url::file("/memory/piece.rillvane");
    std::function<void()> raise_;
};

TEST(CurlTransferFaults, AWriteThrowingAnythingEndsAsWhatWasThrown) {
    namespace fs = std::filesystem;
    struct Case {
        std::string name;
        std::function<void()> raise;
        RillvaneEngine::TransferError error;
    };
    const std::vector<Case> cases = {
        {"a file system error",
         [] { throw fs::filesystem_error("write", "/x", std::error_code(EIO, std::generic_category())); },
         {"Couldn't write to the file: Input/output error", false, Kind::fileSystem}},
        {"a full disk",
         [] { throw fs::filesystem_error("write", "/x", std::error_code(ENOSPC, std::generic_category())); },
         {"Couldn't write to the file: No space left on device", false, Kind::noSpace}},
        {"no memory",
         [] { throw std::bad_alloc(); },
         {RillvaneLinux::CurlFailure::wording(CURLE_OUT_OF_MEMORY), false, Kind::other}},
        {"a fault of ours",
         [] { throw std::logic_error("broken"); },
         {RillvaneLinux::CurlFailure::wording(CURLE_ABORTED_BY_CALLBACK), false, Kind::other}},
        {"not an exception",
         [] { throw 7; },
         {RillvaneLinux::CurlFailure::wording(CURLE_ABORTED_BY_CALLBACK), false, Kind::other}},
    };
    ASSERT_NE(RillvaneLinux::CurlFailure::wording(CURLE_ABORTED_BY_CALLBACK),
              RillvaneLinux::CurlFailure::wording(CURLE_OUT_OF_MEMORY));
    FaultServer server([](FaultServer::Connection& connection) {
        connection.send(headFor(body.size()));
        connection.send(body);
    });
    TransferHarness harness;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = harness.start(TransferRequest{.url = link(server.url("/f")), .from = 0, .label = c.name});
        ASSERT_TRUE(harness.waitForAnswer(run));
        run.transfer->accept(std::make_shared<ThrowingPiece>(c.raise), 0, std::nullopt);
        ASSERT_TRUE(harness.waitForEnd(run));
        EXPECT_EQ(run.recorded->failed(), (Events::Failed{c.error, 0}));
    }
}

// The body reaches the file in few large writes, however small the pieces it comes in, and never in a write past
// the transfer's gathering size.
TEST(CurlTransferFaults, TheBodyIsGatheredIntoLargeWrites) {
    const std::string large = patternBytes(1'000'000, 5);
    FaultServer server([&](FaultServer::Connection& connection) {
        connection.send(headFor(large.size()));
        for (std::size_t at = 0; at < large.size(); at += 1000) {
            if (!connection.send(std::string_view(large).substr(at, 1000))) {
                return;
            }
        }
    });
    TransferHarness harness;
    auto piece = std::make_shared<MemoryPiece>();
    auto run = harness.start(TransferRequest{.url = link(server.url("/f")), .from = 0, .label = "gathered"});
    ASSERT_TRUE(harness.waitForAnswer(run));
    run.transfer->accept(piece, 0, std::nullopt);
    ASSERT_TRUE(harness.waitForEnd(run));
    EXPECT_EQ(run.recorded->finished(), static_cast<std::int64_t>(large.size()));
    EXPECT_EQ(piece->bytes(), large);
    const auto writes = piece->writes();
    EXPECT_LE(writes.size(), large.size() / RillvaneLinux::CurlTransfer::gatherSize + 3);
    for (const auto& write : writes) {
        EXPECT_LE(write.size, RillvaneLinux::CurlTransfer::gatherSize);
    }
}

// Cancelling a transfer that has gathered bytes not written yet hands them to the file first: the position read
// after the cancel counts every byte that came, and the file holds them.
TEST(CurlTransferFaults, ACancelKeepsTheGatheredBytesAndCountsThem) {
    std::atomic<bool> sent = false;
    FaultServer server([&](FaultServer::Connection& connection) {
        connection.send(headFor(body.size()) + body.substr(0, 3000));
        sent = true;
        connection.stall(10s);
    });
    TransferHarness harness;
    auto piece = std::make_shared<MemoryPiece>();
    auto run = harness.start(TransferRequest{.url = link(server.url("/f")), .from = 100, .label = "cancelled"});
    ASSERT_TRUE(harness.waitForAnswer(run));
    run.transfer->accept(piece, 100, std::nullopt);
    ASSERT_TRUE(harness.queue.runUntil([&] { return sent.load(); }, 10s));
    std::this_thread::sleep_for(100ms); // for libcurl to take the bytes in
    run.transfer->cancel();
    EXPECT_EQ(run.transfer->position(), 3100);
    EXPECT_EQ(piece->bytes().substr(100), body.substr(0, 3000));
}

TEST(CurlTransferFaults, AnEmptyBodyFinishesOnceAccepted) {
    FaultServer server([](FaultServer::Connection& connection) {
        connection.send(FaultServer::answer("416 Range Not Satisfiable", "Content-Range: bytes */100\r\n", ""));
    });
    TransferHarness harness;
    auto run = harness.start(TransferRequest{.url = link(server.url("/f")), .from = 500, .label = "empty"});
    ASSERT_TRUE(harness.waitForAnswer(run));
    harness.queue.runFor(300ms);
    ASSERT_EQ(run.recorded->events.size(), 1u) << "the end waits for the engine's decision";
    EXPECT_EQ(run.recorded->response()->status, 416);
    EXPECT_EQ((*run.recorded->response())["content-range"], "bytes */100");
    run.transfer->accept(std::make_shared<MemoryPiece>(), 500, std::nullopt);
    ASSERT_TRUE(harness.waitForEnd(run));
    EXPECT_EQ(run.recorded->finished(), 0);
}

TEST(CurlTransferFaults, RebuildsTheHeaderTableForEachAnswer) {
    FaultServer server([](FaultServer::Connection& connection) {
        if (connection.head().starts_with("GET /first ")) {
            connection.send(
                FaultServer::answer("302 Found", "Location: /second\r\nSet-Cookie: a=b\r\nETag: \"old\"\r\n", "moved"));
        } else {
            connection.send("HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n" +
                            FaultServer::answer("200 OK",
                                                "ETag: \"new\"\r\nX-Folded: one\r\n\t two\r\nX-Spaced:   padded  \r\n",
                                                "body"));
        }
    });
    TransferHarness harness;
    auto piece = std::make_shared<MemoryPiece>();
    auto run = harness.start(TransferRequest{.url = link(server.url("/first")), .label = "table"});
    ASSERT_TRUE(harness.waitForAnswer(run));
    const auto response = run.recorded->response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->url, link(server.url("/second")));
    EXPECT_EQ(response->headers(), (RillvaneEngine::TransferResponse::Headers{
                                       {"etag", "\"new\""},
                                       {"x-folded", "one two"},
                                       {"x-spaced", "padded"},
                                       {"content-length", "4"},
                                       {"connection", "close"},
                                   }));
    run.transfer->accept(piece, 0, std::nullopt);
    ASSERT_TRUE(harness.waitForEnd(run));
    EXPECT_EQ(piece->bytes(), "body") << "a redirect's body is never written";
}

TEST(CurlTransferFaults, AsksOnlyWebLinks) {
    TransferHarness harness;
    for (const char* url : {"ftp://127.0.0.1/file", "file:///etc/passwd"}) {
        SCOPED_TRACE(url);
        auto run = harness.start(TransferRequest{.url = link(url), .label = "not web"});
        ASSERT_TRUE(harness.waitForEnd(run));
        EXPECT_EQ(
            run.recorded->failed(),
            (Events::Failed{{"The link leads to a kind of address Rillvane can't download.", true, Kind::link}, 0}));
    }
}

TEST(CurlTransferFaults, NamesNeitherTheLinkNorItsCredentialsInFailures) {
    // Nothing listens on the fault server's port once it is gone.
    int port = 0;
    {
        FaultServer gone([](FaultServer::Connection&) {});
        port = gone.port();
    }
    TransferHarness harness;
    auto run = harness.start(TransferRequest{.url = link("http://user:secret@127.0.0.1:" + std::to_string(port) + "/f"),
                                             .label = "refused"});
    ASSERT_TRUE(harness.waitForEnd(run));
    ASSERT_TRUE(run.recorded->failed());
    EXPECT_EQ(run.recorded->failed()->error.message, "Rillvane can't connect to the server 127.0.0.1.");
    EXPECT_EQ(run.recorded->failed()->error.kind, Kind::network);
}

TEST(CurlTransferFaults, LogsLibcurlsOwnWordsWithTheFailure) {
    int port = 0;
    {
        FaultServer gone([](FaultServer::Connection&) {});
        port = gone.port();
    }
    EngineLogCapture log;
    TransferHarness harness;
    auto run = harness.start(TransferRequest{.url = link("http://user:secret@127.0.0.1:" + std::to_string(port) + "/f"),
                                             .label = "refused"});
    ASSERT_TRUE(harness.waitForEnd(run));
    const auto lines = log.messages("transfers");
    const std::string start = "refused failed: Rillvane can't connect to the server 127.0.0.1. (";
    const auto line = std::ranges::find_if(lines, [&](const std::string& text) { return text.starts_with(start); });
    ASSERT_NE(line, lines.end()) << (lines.empty() ? "no line" : lines.back());
    EXPECT_NE(line->find("127.0.0.1"), std::string::npos) << *line;
    for (const std::string& text : lines) {
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
}

using Step = std::pair<std::string, std::string>;

// The steps one transfer logged, each as its state before and after.
std::vector<Step> steps(const EngineLogCapture& log, const std::string& label) {
    std::vector<Step> found;
    for (const std::string& text : log.messages("transfers")) {
        const auto arrow = text.find(" -> ");
        if (text.starts_with(label + ": ") && arrow != std::string::npos) {
            found.emplace_back(text.substr(label.size() + 2, arrow - label.size() - 2), text.substr(arrow + 4));
        }
    }
    return found;
}

TEST(CurlTransferFaults, LogsEachStepOfItsLifeInOneUnbrokenChain) {
    struct Case {
        std::string label;
        bool cancel; // cancelled while the body flows, else run to its end
        Step ending;
    };
    FaultServer server([](FaultServer::Connection& connection) {
        connection.send(headFor(body.size()) + body.substr(0, 1000));
        // Well past the quarter second a transfer gathers a slow body for before it writes and counts it, so that
        // the cancel comes while the body still flows.
        connection.stall(1500ms);
        connection.send(body.substr(1000));
    });
    for (const Case& c :
         {Case{"to the end", false, {"receiving", "done"}}, Case{"cancelled", true, {"receiving", "cancelled"}}}) {
        SCOPED_TRACE(c.label);
        EngineLogCapture log;
        TransferHarness harness;
        auto run = harness.start(TransferRequest{.url = link(server.url("/f")), .from = 0, .label = c.label});
        ASSERT_TRUE(harness.waitForAnswer(run));
        run.transfer->accept(std::make_shared<MemoryPiece>(), 0, std::nullopt);
        if (c.cancel) {
            ASSERT_TRUE(harness.queue.runUntil([&] { return run.transfer->position() > 0; }, 5s));
            run.transfer->cancel();
        } else {
            ASSERT_TRUE(harness.waitForEnd(run));
            EXPECT_EQ(run.recorded->finished(), static_cast<std::int64_t>(body.size()));
        }
        run.transfer.reset();
        // Its thread makes its last step on its way out, which letting the transfer go doesn't wait for.
        auto chain = steps(log, c.label);
        for (const auto deadline = std::chrono::steady_clock::now() + 10s;
             (chain.empty() || chain.back().second != "cancelled") && std::chrono::steady_clock::now() < deadline;
             chain = steps(log, c.label)) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_GE(chain.size(), 3u);
        EXPECT_EQ(chain.front(), (Step{"asking", "answered"}));
        for (std::size_t i = 1; i < chain.size(); ++i) {
            EXPECT_EQ(chain[i].first, chain[i - 1].second) << "step " << i;
        }
        EXPECT_NE(std::ranges::find(chain, Step{"accepted", "receiving"}), chain.end());
        EXPECT_NE(std::ranges::find(chain, c.ending), chain.end()) << [&] {
            std::string said;
            for (const Step& step : chain) {
                said += step.first + " -> " + step.second + "; ";
            }
            return said;
        }();
        // Dropping a transfer cancels it, also one that is done: no event of it is delivered afterwards.
        EXPECT_EQ(chain.back().second, "cancelled");
    }
}

TEST(CurlTransport, IgnoresBrokenPipesUnlessTheProgramHandlesThem) {
    struct sigaction previous {};
    struct sigaction reset {};
    reset.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &reset, &previous);
    {
        ManualMainQueue queue;
        RillvaneLinux::CurlTransport transport(queue);
        struct sigaction now {};
        ::sigaction(SIGPIPE, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(CurlTransport, NamesItselfByTheBuildVersionAndTheLinuxMachine) {
    MarblethCore::BuildInfo versioned{System::Json::Value{{"version", "2.5"}}, std::nullopt};
    EXPECT_EQ(RillvaneLinux::CurlTransport::userAgent(versioned, "x86_64"), "Rillvane/2.5 (X11; Linux x86_64)");
    EXPECT_EQ(RillvaneLinux::CurlTransport::userAgent(MarblethCore::BuildInfo{}, "aarch64"),
              "Rillvane/0 (X11; Linux aarch64)");
    MarblethCore::BuildInfo notText{System::Json::Value{{"version", 3}}, std::nullopt};
    EXPECT_EQ(RillvaneLinux::CurlTransport::userAgent(notText, "x86_64"), "Rillvane/0 (X11; Linux x86_64)");
    // The running one names this machine as uname does.
    utsname system{};
    ASSERT_EQ(::uname(&system), 0);
    EXPECT_EQ(RillvaneLinux::CurlTransport::userAgent(),
              RillvaneLinux::CurlTransport::userAgent(MarblethCore::BuildInfo::main(), system.machine));
}

} // namespace
