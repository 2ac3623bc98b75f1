#include "RillvaneLinux/CurlFailure.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string>
#include <vector>

namespace {

namespace CurlFailure = RillvaneLinux::CurlFailure;

TEST(CurlFailure, SentencesForWhatLibcurlReports) {
    struct Case {
        CURLcode code;
        std::string errorText;
        std::string sentence;
    };
    // In our own words, naming the server where that helps; libcurl's wording only for what none of them covers.
    const std::vector<Case> cases = {
        {CURLE_OPERATION_TIMEDOUT, "Operation timed out after 30000 milliseconds", "The server stopped answering."},
        {CURLE_OPERATION_TIMEDOUT, "Connection timed out after 30001 milliseconds",
         "There was no answer from the server files.example.com."},
        {CURLE_OPERATION_TIMEDOUT, "Resolving timed out after 30000 milliseconds",
         "Rillvane can't find the server files.example.com."},
        {CURLE_WEIRD_SERVER_REPLY, "", "The server's answer wasn't HTTP."},
        {CURLE_UNSUPPORTED_PROTOCOL, "", "The server's answer wasn't HTTP."},
        {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: files.example.com",
         "Rillvane can't find the server files.example.com."},
        {CURLE_COULDNT_RESOLVE_PROXY, "Could not resolve proxy: proxy", "Rillvane can't find the proxy server."},
        {CURLE_COULDNT_CONNECT, "Failed to connect to files.example.com port 80 after 0 ms: Couldn't connect to server",
         "Rillvane can't connect to the server files.example.com."},
        {CURLE_COULDNT_CONNECT, "Failed to connect to files.example.com port 80 after 30000 ms: Timeout was reached",
         "There was no answer from the server files.example.com."},
        {CURLE_COULDNT_CONNECT, "Failed to connect to files.example.com port 80 after 3 ms: Network is unreachable",
         "Rillvane can't connect to the server files.example.com."},
        {CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: Connection reset by peer",
         "Rillvane couldn't make a secure connection to the server files.example.com."},
        {CURLE_RECV_ERROR, "Recv failure: Connection reset by peer", "The connection to the server broke off."},
        {CURLE_SEND_ERROR, "Send failure: Broken pipe", "The connection to the server broke off."},
        {CURLE_HTTP2_STREAM, "", "The connection to the server broke off."},
        {CURLE_GOT_NOTHING, "Empty reply from server", "The server closed the connection without answering."},
        {CURLE_PARTIAL_FILE, "transfer closed with 5000 bytes remaining to read",
         "The server closed the connection early."},
        {CURLE_TOO_MANY_REDIRECTS, "", "The server sent the download round in circles."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CurlFailure::sentence(c.code, "files.example.com", c.errorText), c.sentence) << c.code;
    }
    // Without a host the server goes unnamed.
    EXPECT_EQ(CurlFailure::sentence(CURLE_COULDNT_RESOLVE_HOST, ""), "Rillvane can't find the server.");
    EXPECT_EQ(CurlFailure::sentence(CURLE_COULDNT_CONNECT, ""), "Rillvane can't connect to the server.");
    // The wording itself keeps libcurl's name for the protocol error, and always ends a sentence.
    EXPECT_EQ(CurlFailure::wording(CURLE_UNSUPPORTED_PROTOCOL), "Unsupported protocol.");
    EXPECT_EQ(CurlFailure::wording(CURLE_COULDNT_CONNECT).back(), '.');
}

TEST(CurlFailure, KindsOfWhatLibcurlReports) {
    using Kind = RillvaneEngine::TransferError::Kind;
    struct Case {
        CURLcode code;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {CURLE_COULDNT_RESOLVE_HOST, Kind::network},
        {CURLE_COULDNT_RESOLVE_PROXY, Kind::network},
        {CURLE_COULDNT_CONNECT, Kind::network},
        {CURLE_OPERATION_TIMEDOUT, Kind::network},
        {CURLE_SEND_ERROR, Kind::network},
        {CURLE_RECV_ERROR, Kind::network},
        {CURLE_GOT_NOTHING, Kind::network},
        {CURLE_PARTIAL_FILE, Kind::network},
        {CURLE_SSL_CONNECT_ERROR, Kind::network},
        {CURLE_HTTP2_STREAM, Kind::network},
        {CURLE_WEIRD_SERVER_REPLY, Kind::server},
        {CURLE_UNSUPPORTED_PROTOCOL, Kind::server},
        {CURLE_BAD_CONTENT_ENCODING, Kind::server},
        {CURLE_RANGE_ERROR, Kind::server},
        {CURLE_PEER_FAILED_VERIFICATION, Kind::certificate},
        {CURLE_SSL_CACERT_BADFILE, Kind::certificate},
        {CURLE_SSL_ISSUER_ERROR, Kind::certificate},
        {CURLE_SSL_PINNEDPUBKEYNOTMATCH, Kind::certificate},
        {CURLE_SSL_INVALIDCERTSTATUS, Kind::certificate},
        {CURLE_URL_MALFORMAT, Kind::link},
        {CURLE_TOO_MANY_REDIRECTS, Kind::link},
        {CURLE_WRITE_ERROR, Kind::fileSystem},
        {CURLE_OUT_OF_MEMORY, Kind::other},
        {CURLE_FAILED_INIT, Kind::other},
        {CURLE_ABORTED_BY_CALLBACK, Kind::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(curl_easy_strerror(c.code));
        EXPECT_EQ(CurlFailure::kind(c.code), c.kind);
        // Only a certificate that isn't trusted is beyond mending by waiting, and says so.
        const bool untrusted = c.kind == Kind::certificate;
        EXPECT_EQ(CurlFailure::lasting(c.code), untrusted);
        EXPECT_EQ(CurlFailure::sentence(c.code, "files.example.com") == CurlFailure::untrustedCertificate, untrusted);
    }
}

TEST(CurlFailure, DetailLosesTheUserInformationOfEveryLink) {
    struct Case {
        std::string text;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
         "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"},
        {"", ""},
        {"Could not resolve host: example.com\n", "Could not resolve host: example.com"},
        {"bad http://me:secret@example.com/x?q=1#f here", "bad http://example.com/x?q=1#f here"},
        {"two: https://a@one.test:8080/p and ftp://b:c@two.test", "two: https://one.test:8080/p and ftp://two.test"},
        {"at the last @ only: http://a@b@host/", "at the last @ only: http://host/"},
        {"quoted 'http://u:p@h' and <https://u@h2>", "quoted 'http://h' and <https://h2>"},
        {"in a query: http://host/p?who=a@b.test", "in a query: http://host/p?who=a@b.test"},
        {"in a path: http://host/a@b", "in a path: http://host/a@b"},
        {"no link: user@host and mailto:a@b", "no link: user@host and mailto:a@b"},
        {"only the user: http://@host/", "only the user: http://host/"},
        {"cut off: http://user:pw@", "cut off: http://"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CurlFailure::detail(c.text), c.detail) << c.text;
    }
}

// What libcurl turns down for good, told by its code and its own words, fails at once in ours; the same codes with
// other words are what they were.
TEST(CurlFailure, WhatLibcurlTurnsDownForGoodFailsAtOnceSayingWhich) {
    using Kind = RillvaneEngine::TransferError::Kind;
    struct Case {
        CURLcode code;
        std::string errorText;
        bool headStarted;
        RillvaneEngine::TransferError error;
    };
    const std::string outdated = "The server only offers an outdated kind of secure connection (older than TLS 1.2).";
    const std::string header = "The server's answer holds a header Rillvane can't read.";
    const std::string tooLong = "The server's answer has headers too long for Rillvane to read.";
    const std::string coding = "The server sent the file in a coding Rillvane can't read.";
    const std::string notHTTP = "The server's answer wasn't HTTP.";
    const std::vector<Case> cases = {
        {CURLE_SSL_CONNECT_ERROR,
         "OpenSSL/3.0.19: error:0A00042E:SSL routines::tlsv1 alert protocol version",
         false,
         {outdated, true, Kind::server}},
        {CURLE_SSL_CONNECT_ERROR,
         "OpenSSL/3.0.19: error:0A000102:SSL routines::unsupported protocol",
         false,
         {outdated, true, Kind::server}},
        {CURLE_SSL_CONNECT_ERROR,
         "OpenSSL/3.0.19: error:0A00014D:SSL routines::legacy sigalg disallowed or unsupported",
         false,
         {outdated, true, Kind::server}},
        {CURLE_SSL_CONNECT_ERROR,
         "OpenSSL SSL_connect: Connection reset by peer in connection to 127.0.0.1:443",
         false,
         {"Rillvane couldn't make a secure connection to the server.", false, Kind::network}},
        {CURLE_WEIRD_SERVER_REPLY, "Nul byte in header", true, {header, true, Kind::server}},
        {CURLE_WEIRD_SERVER_REPLY,
         "Invalid Content-Length: value",
         true,
         {"The server sent a length Rillvane can't read.", true, Kind::server}},
        // Something that isn't HTTP at all may be passing (another program on the port, a portal).
        {CURLE_WEIRD_SERVER_REPLY, "Unsupported HTTP version in response", false, {notHTTP, false, Kind::server}},
        {CURLE_RECV_ERROR, "Too large response headers: 307652 > 307200", true, {tooLong, true, Kind::server}},
        {CURLE_RECV_ERROR,
         "Recv failure: Connection reset by peer",
         true,
         {"The connection to the server broke off.", false, Kind::network}},
        {CURLE_OUT_OF_MEMORY, "", true, {tooLong, true, Kind::server}},
        {CURLE_OUT_OF_MEMORY, "", false, {CurlFailure::wording(CURLE_OUT_OF_MEMORY), false, Kind::other}},
        {CURLE_BAD_CONTENT_ENCODING,
         "Unrecognized content encoding type. libcurl understands deflate, gzip, br, zstd content encodings.",
         true,
         {coding, true, Kind::server}},
        {CURLE_PEER_FAILED_VERIFICATION,
         "SSL certificate problem: self-signed certificate",
         false,
         {std::string(CurlFailure::untrustedCertificate), true, Kind::certificate}},
        {CURLE_OPERATION_TIMEDOUT,
         "Operation timed out",
         true,
         {"The server stopped answering.", false, Kind::network}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errorText);
        EXPECT_EQ(CurlFailure::error(c.code, c.errorText, c.headStarted), c.error);
    }
}

// The handshake failures are told by OpenSSL's own reasons, which libcurl quotes: the words looked for are those.
TEST(CurlFailure, KnowsOpenSSLsReasonsForAHandshakeWithoutACommonVersion) {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
    for (int reason : {SSL_R_TLSV1_ALERT_PROTOCOL_VERSION, SSL_R_UNSUPPORTED_PROTOCOL, SSL_R_NO_PROTOCOLS_AVAILABLE,
                       SSL_R_LEGACY_SIGALG_DISALLOWED_OR_UNSUPPORTED}) {
        const char* words = ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, reason));
        ASSERT_NE(words, nullptr) << reason;
        EXPECT_TRUE(CurlFailure::error(CURLE_SSL_CONNECT_ERROR,
                                       std::string("OpenSSL/3: error:0A000000:SSL routines::") + words, false)
                        .lasting)
            << words;
    }
}

} // namespace
