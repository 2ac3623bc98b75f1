#include "RillvaneLinux/CurlFailure.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace CurlFailure = Rillvane::CurlFailure;

TEST(CurlFailure, SentencesForWhatLibcurlReports) {
    struct Case {
        CURLcode code;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {CURLE_OPERATION_TIMEDOUT, "The server stopped answering."},
        {CURLE_WEIRD_SERVER_REPLY, "The server's answer wasn't HTTP."},
        {CURLE_UNSUPPORTED_PROTOCOL, "The server's answer wasn't HTTP."},
        {CURLE_COULDNT_CONNECT, "Couldn't connect to server."},
        {CURLE_PARTIAL_FILE, "Transferred a partial file."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CurlFailure::sentence(c.code), c.sentence) << c.code;
    }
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
        EXPECT_EQ(CurlFailure::sentence(c.code) == CurlFailure::untrustedCertificate, untrusted);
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

} // namespace
