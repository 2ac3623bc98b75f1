// Answers held to what their heads promise, against a server on 127.0.0.1 that writes them byte by byte: bodies
// past their span, chunks beside a length, heads libcurl turns down for good, a server that speaks only an old TLS,
// what a request tells of where it came from, and whom a redirect may make it sign in to.
#include "RillvaneLinux/CurlTransfer.h"
#include "support/FaultServer.h"
#include "support/Linux/TransferHarness.h"
#include "support/Nginx.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace TestSupport;
using RillvaneEngine::TransferRequest;
using Kind = RillvaneEngine::TransferError::Kind;
using namespace std::string_literals;

const std::string file = patternBytes(500, 11);

std::string chunked(std::string_view bytes, std::size_t size) {
    std::string framed;
    for (std::size_t at = 0; at < bytes.size(); at += size) {
        const std::string_view chunk = bytes.substr(at, size);
        char length[32];
        std::snprintf(length, sizeof length, "%zx\r\n", chunk.size());
        framed += length;
        framed += chunk;
        framed += "\r\n";
    }
    return framed + "0\r\n\r\n";
}

// ---- A 206 holds its span and no more ----

enum class Framing { length, close, chunks };

struct SpanCase {
    std::string name;
    std::int64_t from; // asked and named by the Content-Range
    std::int64_t span; // the bytes the Content-Range names
    std::int64_t sent; // the bytes the body holds, from `from` on
    Framing framing;
    std::optional<std::int64_t> end; // the engine's end
    std::int64_t written;            // what the file must hold from `from` on
    bool fails;                      // the answer is faulty
};

void PrintTo(const SpanCase& c, std::ostream* out) {
    *out << c.name;
}

class CurlTransferSpan : public testing::TestWithParam<SpanCase> {};

TEST_P(CurlTransferSpan, WritesNoBytePastTheSpanItsAnswerNames) {
    const SpanCase& c = GetParam();
    // The bytes past the span are not the file's: written, they would leave a wrong file.
    const std::string sent = file.substr(static_cast<std::size_t>(c.from), static_cast<std::size_t>(c.span)) +
                             std::string(static_cast<std::size_t>(c.sent - c.span), 'X');
    FaultServer server([&](FaultServer::Connection& connection) {
        std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(c.from) + "-" +
                           std::to_string(c.from + c.span - 1) + "/" + std::to_string(file.size()) + "\r\n";
        switch (c.framing) {
        case Framing::length:
            connection.send(head + "Content-Length: " + std::to_string(sent.size()) + "\r\n\r\n" + sent);
            break;
        case Framing::close:
            connection.send(head + "Connection: close\r\n\r\n" + sent);
            break;
        case Framing::chunks:
            connection.send(head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(sent, 7));
            break;
        }
    });
    TransferHarness harness;
    auto piece = std::make_shared<MemoryPiece>();
    auto run = harness.start(TransferRequest{.url = link(server.url("/f")), .from = c.from, .label = c.name});
    ASSERT_TRUE(harness.waitForAnswer(run));
    ASSERT_TRUE(run.recorded->answered());
    run.transfer->accept(piece, c.from, c.end);
    ASSERT_TRUE(harness.waitForEnd(run));
    if (c.fails) {
        EXPECT_EQ(run.recorded->failed(),
                  (Events::Failed{{"The server sent the wrong part of the file.", false, Kind::server}, c.written}));
    } else {
        EXPECT_EQ(run.recorded->finished(), c.written);
    }
    EXPECT_EQ(piece->bytes().size(), static_cast<std::size_t>(c.from + c.written)) << "a byte past the span";
    EXPECT_EQ(piece->bytes().substr(static_cast<std::size_t>(c.from)),
              file.substr(static_cast<std::size_t>(c.from), static_cast<std::size_t>(c.written)));
    EXPECT_EQ(run.transfer->position(), c.from + c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, CurlTransferSpan,
    testing::Values(SpanCase{"pastItsSpanWithALength", 0, 10, 500, Framing::length, 500, 10, true},
                    SpanCase{"pastItsSpanUntilTheClose", 0, 10, 500, Framing::close, 500, 10, true},
                    SpanCase{"pastItsSpanInChunks", 0, 10, 500, Framing::chunks, 500, 10, true},
                    SpanCase{"pastItsSpanAtAnOffset", 200, 10, 300, Framing::length, 500, 10, true},
                    SpanCase{"pastItsSpanWithoutAnEnd", 0, 10, 500, Framing::close, std::nullopt, 10, true},
                    // What the engine wants ends inside the span: the rest was never asked for.
                    SpanCase{"pastItsSpanAfterTheEnd", 0, 100, 500, Framing::length, 50, 50, false},
                    SpanCase{"itsSpanExactly", 100, 400, 400, Framing::length, 500, 400, false},
                    SpanCase{"itsSpanExactlyInChunks", 100, 400, 400, Framing::chunks, 500, 400, false}),
    [](const auto& info) { return info.param.name; });

// ---- Chunks frame the body; a length beside them is no size ----

TEST(CurlTransferAnswers, ChunksWinOverALengthBesideThem) {
    const std::string large = patternBytes(200'000, 12);
    FaultServer server([&](FaultServer::Connection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\nETag: \"v\"\r\n\r\n" +
                        chunked(large, 10'000));
    });
    TransferHarness harness;
    auto piece = std::make_shared<MemoryPiece>();
    auto run = harness.start(TransferRequest{.url = link(server.url("/f")), .from = 0, .label = "chunked"});
    ASSERT_TRUE(harness.waitForAnswer(run));
    ASSERT_TRUE(run.recorded->answered());
    const auto response = *run.recorded->response();
    EXPECT_EQ(response["content-length"], std::nullopt) << "the engine would take it for the file's size";
    EXPECT_EQ(response["transfer-encoding"], "chunked");
    EXPECT_EQ(response["etag"], "\"v\"");
    run.transfer->accept(piece, 0, std::nullopt);
    ASSERT_TRUE(harness.waitForEnd(run));
    EXPECT_EQ(run.recorded->finished(), static_cast<std::int64_t>(large.size()));
    EXPECT_EQ(piece->bytes(), large);
}

// ---- Heads libcurl or the transfer turns down for good ----

struct HeadCase {
    std::string name;
    std::string answer;
    std::string sentence;
};

void PrintTo(const HeadCase& c, std::ostream* out) {
    *out << c.name;
}

std::string manyHeaders(std::size_t count, std::size_t size) {
    std::string lines;
    for (std::size_t i = 0; i < count; ++i) {
        lines += "X-Filler-" + std::to_string(i) + ": " + std::string(size, 'a') + "\r\n";
    }
    return lines;
}

const std::string unreadableLength = "The server sent a length Rillvane can't read.";

class CurlTransferHead : public testing::TestWithParam<HeadCase> {};

TEST_P(CurlTransferHead, FailsAtOnceSayingWhichAndWritesNothing) {
    const HeadCase& c = GetParam();
    FaultServer server([&](FaultServer::Connection& connection) { connection.send(c.answer); });
    TransferHarness harness;
    auto run = harness.start(TransferRequest{.url = link(server.url("/f")), .from = 0, .label = c.name});
    ASSERT_TRUE(harness.waitForEnd(run));
    EXPECT_FALSE(run.recorded->answered()) << "the engine never sees such a head";
    EXPECT_EQ(run.recorded->failed(), (Events::Failed{{c.sentence, true, Kind::server}, 0}));
    EXPECT_EQ(server.heads().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, CurlTransferHead,
    testing::Values(
        HeadCase{"aNegativeLength", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello", unreadableLength},
        HeadCase{"aLengthInLetters", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nhello", unreadableLength},
        HeadCase{"aHexLength", "HTTP/1.1 200 OK\r\nContent-Length: 0x3e8\r\n\r\nhello", unreadableLength},
        HeadCase{"aLengthOf2To63", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\nhello",
                 unreadableLength},
        HeadCase{"aLengthPast2To64", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nhello",
                 unreadableLength},
        HeadCase{"twoLengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nhello12",
                 unreadableLength},
        HeadCase{"aNulInAHeader", "HTTP/1.1 200 OK\r\nX-Name: a\0b\r\nContent-Length: 5\r\n\r\nhello"s,
                 "The server's answer holds a header Rillvane can't read."},
        HeadCase{"headersPastLibcurlsLimit",
                 "HTTP/1.1 200 OK\r\n" + manyHeaders(400, 1000) + "Content-Length: 5\r\n\r\nhello",
                 "The server's answer has headers too long for Rillvane to read."},
        HeadCase{"aHeaderLinePastLibcurlsLimit",
                 "HTTP/1.1 200 OK\r\n" + manyHeaders(1, 200'000) + "Content-Length: 5\r\n\r\nhello",
                 "The server's answer has headers too long for Rillvane to read."},
        HeadCase{"anUnknownTransferCoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: foo\r\n\r\nhello",
                 "The server sent the file in a coding Rillvane can't read."},
        HeadCase{"gzipUnderChunks",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
                 "The server sent the file in a coding Rillvane can't read."}),
    [](const auto& info) { return info.param.name; });

// ---- A server that speaks only TLS older than 1.2 ----

// `openssl s_server` on 127.0.0.1 speaking only the given protocol, with a certificate of its own; stopped (by its
// process id) when the test ends.
class OldTlsServer {
public:
    explicit OldTlsServer(const std::string& protocol) {
        std::string pattern = (std::filesystem::temp_directory_path() / "rillvane-tls-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        folder_ = pattern;
        const std::string made = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout '" +
                                 (folder_ / "key.pem").string() + "' -out '" + (folder_ / "cert.pem").string() +
                                 "' >/dev/null 2>&1";
        if (std::system(made.c_str()) != 0) {
            return;
        }
        port_ = freePort();
        const std::string accept = "127.0.0.1:" + std::to_string(port_);
        const std::string cert = (folder_ / "cert.pem").string();
        const std::string key = (folder_ / "key.pem").string();
        // Security level 0 lets the server offer what today's defaults refuse.
        std::vector<std::string> words{"openssl",
                                       "s_server",
                                       "-accept",
                                       accept,
                                       "-cert",
                                       cert,
                                       "-key",
                                       key,
                                       protocol,
                                       "-cipher",
                                       "DEFAULT:@SECLEVEL=0",
                                       "-www"};
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        for (int tries = 0; tries < 100 && !listening(); ++tries) {
            std::this_thread::sleep_for(50ms);
        }
    }
    ~OldTlsServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    OldTlsServer(const OldTlsServer&) = delete;
    OldTlsServer& operator=(const OldTlsServer&) = delete;

    bool running() const { return pid_ > 0 && listening(); }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/f"; }

private:
    static int freePort() {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(probe);
        return ntohs(address.sin_port);
    }
    bool listening() const {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        return connected;
    }

    std::filesystem::path folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

TEST(CurlTransferAnswers, AServerOfOnlyAnOldTLSFailsAtOnceSayingSo) {
    for (const std::string protocol : {"-tls1", "-tls1_1"}) {
        SCOPED_TRACE(protocol);
        OldTlsServer server(protocol);
        if (!server.running()) {
            GTEST_SKIP() << "no openssl command to serve " << protocol;
        }
        TransferHarness harness;
        auto run = harness.start(TransferRequest{.url = link(server.url()), .from = 0, .label = "old tls"});
        ASSERT_TRUE(harness.waitForEnd(run));
        EXPECT_EQ(run.recorded->failed(),
                  (Events::Failed{{"The server only offers an outdated kind of secure connection (older than TLS 1.2).",
                                   true, Kind::server},
                                  0}));
    }
}

// ---- What a request tells, and to whom ----

TEST(CurlTransferAnswers, SendsAsRefererOnlyAWebLink) {
    struct Case {
        std::string referrer;
        std::optional<std::string> sent;
    };
    for (const Case& c : std::vector<Case>{
             {"https://example.com/page?q=1", "Referer: https://example.com/page?q=1"},
             {"http://user:pw@example.com/page#top", "Referer: http://example.com/page"},
             {"file:///home/me/secret/notes.html", std::nullopt},
             {"ftp://example.com/dir/", std::nullopt},
         }) {
        SCOPED_TRACE(c.referrer);
        FaultServer server(
            [](FaultServer::Connection& connection) { connection.send(FaultServer::answer("200 OK", "", "x")); });
        TransferHarness harness;
        auto run = harness.start(
            TransferRequest{.url = link(server.url("/f")), .referrer = link(c.referrer), .label = "referer"});
        ASSERT_TRUE(harness.waitForAnswer(run));
        run.transfer->cancel();
        ASSERT_EQ(server.heads().size(), 1u);
        const std::string head = server.heads().front();
        const auto at = head.find("\r\nReferer:");
        if (c.sent) {
            EXPECT_NE(head.find("\r\n" + *c.sent + "\r\n"), std::string::npos) << head;
        } else {
            EXPECT_EQ(at, std::string::npos) << head;
        }
    }
}

// The Authorization line of the last request for `path` that `server` received; "" without one, absent without such
// a request.
std::optional<std::string> authorizationFor(const FaultServer& server, const std::string& path) {
    const auto heads = server.heads();
    for (auto head = heads.rbegin(); head != heads.rend(); ++head) {
        if (head->starts_with("GET " + path + " ")) {
            const auto at = head->find("\r\nAuthorization: ");
            return at == std::string::npos ? "" : head->substr(at + 2, head->find("\r\n", at + 2) - at - 2);
        }
    }
    return std::nullopt;
}

// A redirect's target may name a user and password, which libcurl would send to that host as an Authorization
// header. Only the origin that named them hears them: the user's own go no further than their link's origin, and
// a server can't make a request sign in anywhere else.
TEST(CurlTransferAnswers, SendsUserInformationOnlyBackToTheOriginThatNamedIt) {
    FaultServer other(
        [](FaultServer::Connection& connection) { connection.send(FaultServer::answer("200 OK", "", "other")); });
    int firstPort = 0;
    FaultServer first([&](FaultServer::Connection& connection) {
        const std::string& head = connection.head();
        const std::string path = head.substr(4, head.find(' ', 4) - 4);
        const std::string otherHost = "127.0.0.1:" + std::to_string(other.port());
        const std::string selfHost = "127.0.0.1:" + std::to_string(firstPort);
        std::string location;
        if (path == "/to-other") {
            location = "http://" + otherHost + "/landed";
        } else if (path == "/to-other-signed-in") {
            location = "http://admin:admin@" + otherHost + "/landed";
        } else if (path == "/to-self") {
            location = "/landed";
        } else if (path == "/to-self-signed-in") {
            location = "http://admin:admin@" + selfHost + "/landed";
        }
        connection.send(location.empty() ? FaultServer::answer("200 OK", "", "first")
                                         : FaultServer::answer("302 Found", "Location: " + location + "\r\n", ""));
    });
    firstPort = first.port();
    const std::string own = "Authorization: Basic bWU6cHc=";             // me:pw
    const std::string servers = "Authorization: Basic YWRtaW46YWRtaW4="; // admin:admin
    struct Case {
        std::string path;
        bool signedIn; // the link names the user's own name and password
        bool lands;    // on `other`, else back on `first`
        std::string authorization;
    };
    for (const Case& c : std::vector<Case>{
             {"/to-other", true, true, ""},
             {"/to-other-signed-in", false, true, ""},
             {"/to-other-signed-in", true, true, ""},
             {"/to-self", true, false, own},
             {"/to-self-signed-in", false, false, servers},
         }) {
        SCOPED_TRACE(c.path + (c.signedIn ? " signed in" : ""));
        const std::string link =
            "http://" + std::string(c.signedIn ? "me:pw@" : "") + "127.0.0.1:" + std::to_string(first.port()) + c.path;
        const std::size_t before = (c.lands ? other : first).heads().size();
        TransferHarness harness;
        auto run = harness.start(TransferRequest{.url = TestSupport::link(link), .label = "signed in"});
        ASSERT_TRUE(harness.waitForAnswer(run));
        ASSERT_TRUE(run.recorded->answered());
        run.transfer->cancel();
        const FaultServer& landed = c.lands ? other : first;
        ASSERT_GT(landed.heads().size(), before);
        ASSERT_TRUE(landed.heads().back().starts_with("GET /landed ")) << landed.heads().back();
        EXPECT_EQ(authorizationFor(landed, "/landed"), c.authorization);
        if (c.lands) {
            EXPECT_EQ(run.recorded->response()->url,
                      TestSupport::link("http://127.0.0.1:" + std::to_string(other.port()) + "/landed"))
                << "the answering link keeps no user information from another origin";
        }
        if (c.signedIn) {
            EXPECT_EQ(authorizationFor(first, c.path), own) << "the link's own request signs in";
        }
    }
}

} // namespace
