/*
 * Drives the exporter's HTTP server over real loopback sockets, behind TLS, client certificates
 * and basic auth, and then as plain HTTP with kept connections. The TLS tests build a
 * SecuredServer, which writes a YAML file, loads it and starts the server; they then change files
 * on disk and watch the next handshake and the server's own counters. Those counters are compared
 * with exact values, so an added request that fails or an added broken file shifts the numbers
 * expected after it. The plain test writes raw requests through connectTo and exchange, since it
 * has to see whether the socket stays open.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <vector>

#include "Exporter.h"
#include "HttpServer.h"
#include "TlsTestSupport.h"
#include "WebConfigFile.h"
#include "base/UniqueFd.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// The exporter's HTTP server under a web configuration file of the test's making.
struct SecuredServer {
    // The path is handed to web before the file exists; the body writes the file and then calls
    // load. Failures are thrown because the ASSERT macros cannot be used in a constructor.
    explicit SecuredServer(const std::string& yaml) : web(tls.file("web.yml")) {
        writeFile(tls.file("web.yml"), yaml);
        std::string error;
        if (!web.load(error)) throw std::runtime_error(error);
        HttpServer::Settings settings;
        settings.web = &web;
        if (!http.start(settings, error)) throw std::runtime_error(error);
    }
    uint16_t port() const { return http.port(); }
    std::string metric(const std::string& name) {
        return sampleValue(httpsGet(port(), "/metrics", trusted, auth).response.body, name);
    }

    // Declaration order matters: web is built from a path in tls and http from exporter, and
    // destruction in reverse order takes http away before the objects it refers to.
    TlsFiles tls;
    WebConfigFile web;
    Exporter exporter{AllowedTargets{}, false};
    HttpServer http{exporter};
    TlsClient trusted{tls.pem("ca"), tls.pem("client"), tls.key("client")};
    std::map<std::string, std::string> auth{
        {"Authorization", basicAuthorization("alice", "secret")}};
};

// Ends inside http_server_config, so text appended at column zero starts a new top-level key,
// while text indented by two spaces still belongs to that section.
const std::string kMutualTls =
    "tls_server_config:\n"
    "  cert_file: server.pem\n"
    "  key_file: server.key\n"
    "  client_auth_type: RequireAndVerifyClientCert\n"
    "  client_ca_file: ca.pem\n"
    "http_server_config:\n"
    "  headers:\n"
    "    X-Content-Type-Options: nosniff\n";

TEST(HttpsServer, ServesOnlyVerifiedClientsWithTheRightPassword) {
    SecuredServer s(kMutualTls + "basic_auth_users:\n  alice: " + bcryptHash("secret") + "\n");
    // Has to come before the clients below, which use both the stranger's pair and the CA that
    // signed it.
    s.tls.make("stranger", "stranger", "stranger-ca", false);
    struct Case {
        const char* what;
        TlsClient client;
        std::map<std::string, std::string> headers;
        // False goes with status 0: a refused handshake leaves no HTTP answer to read.
        bool handshake;
        int status;
    };
    const TlsClient noCertificate{s.tls.pem("ca"), "", ""};
    const TlsClient stranger{s.tls.pem("ca"), s.tls.pem("stranger"), s.tls.key("stranger")};
    const TlsClient distrustful{s.tls.pem("stranger-ca"), s.tls.pem("client"), s.tls.key("client")};
    const Case cases[] = {
        {"verified, right password", s.trusted, s.auth, true, 200},
        {"verified, wrong password",
         s.trusted,
         {{"Authorization", basicAuthorization("alice", "guess")}},
         true,
         401},
        {"verified, unknown user",
         s.trusted,
         {{"Authorization", basicAuthorization("eve", "secret")}},
         true,
         401},
        {"verified, no credentials", s.trusted, {}, true, 401},
        {"no client certificate", noCertificate, s.auth, false, 0},
        {"a certificate of another CA", stranger, s.auth, false, 0},
        {"a client that does not trust the server", distrustful, s.auth, false, 0},
    };
    for (const Case& c : cases) {
        TlsExchange e = httpsGet(s.port(), "/metrics", c.client, c.headers);
        EXPECT_EQ(e.handshake, c.handshake) << c.what;
        EXPECT_EQ(e.response.status, c.status) << c.what;
        if (c.status == 0) continue;
        EXPECT_EQ(e.peerName, "server-1") << c.what;
        // The leading line break ties the match to the start of a header line. The configured
        // header is expected on a 401 as well as on a 200.
        EXPECT_NE(e.response.headers.find("\r\nX-Content-Type-Options: nosniff"), std::string::npos)
            << c.what << e.response.headers;
        const bool challenged =
            e.response.headers.find("\r\nWWW-Authenticate: Basic realm=") != std::string::npos;
        EXPECT_EQ(challenged, c.status == 401) << c.what << e.response.headers;
    }
    // Plain HTTP to the TLS port gets no page.
    EXPECT_EQ(httpGet(s.port(), "/metrics").status, 0);

    const std::string metrics = httpsGet(s.port(), "/metrics", s.trusted, s.auth).response.body;
    // Wrong password, unknown user and no credentials make three; the refused handshakes did not
    // get as far as a password.
    EXPECT_EQ(sampleValue(metrics, "kerrova_exporter_http_auth_failures_total"), "3") << metrics;
    // The three refused handshakes and the plain request.
    EXPECT_EQ(sampleValue(metrics, "kerrova_exporter_tls_handshake_failures_total"), "4")
        << metrics;
}

TEST(HttpsServer, AReplacedCertificateIsServedOnTheNextConnectionAndABrokenOneIsNot) {
    SecuredServer s(kMutualTls);
    EXPECT_EQ(httpsGet(s.port(), "/", s.trusted).peerName, "server-1");

    s.tls.make("server-2", "server-2", "ca", true);
    s.tls.replace("server", "server-2");
    TlsExchange rotated = httpsGet(s.port(), "/", s.trusted);
    EXPECT_EQ(rotated.response.status, 200);
    EXPECT_EQ(rotated.peerName, "server-2");
    EXPECT_EQ(s.metric("kerrova_exporter_web_config_last_reload_successful"), "1");

    // Half a rotation: a new certificate whose key is not there yet. The last good
    // pair goes on being served.
    s.tls.make("server-3", "server-3", "ca", true);
    // The certificate is now server-3's while the key is still server-2's, so the two do not
    // match.
    std::filesystem::copy_file(s.tls.pem("server-3"), s.tls.pem("server"),
                               std::filesystem::copy_options::overwrite_existing);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(httpsGet(s.port(), "/", s.trusted).peerName, "server-2");
    EXPECT_EQ(s.metric("kerrova_exporter_web_config_last_reload_successful"), "0");
    // Still 1 after three page requests and two metric requests: a broken state on disk is counted
    // once, not once per connection.
    EXPECT_EQ(s.metric("kerrova_exporter_web_config_reload_failures_total"), "1");

    // The key follows: the new pair is served.
    std::filesystem::copy_file(s.tls.key("server-3"), s.tls.key("server"),
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(httpsGet(s.port(), "/", s.trusted).peerName, "server-3");
    EXPECT_EQ(s.metric("kerrova_exporter_web_config_last_reload_successful"), "1");

    // A configuration that no longer parses keeps the last good one as well.
    writeFile(s.tls.file("web.yml"), kMutualTls + "  nonsense: [\n");
    // The appended line opens a bracket that is not closed, so the YAML fails to parse.
    EXPECT_EQ(httpsGet(s.port(), "/", s.trusted).peerName, "server-3");
    EXPECT_EQ(s.metric("kerrova_exporter_web_config_reload_failures_total"), "2");
}

// A plain connection to the server on 127.0.0.1.
UniqueFd connectTo(uint16_t port) {
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without a receive timeout a server that keeps silent would hang the test; with it, recv
    // returns an error and exchange stops.
    timeval wait{kHttpWaitSeconds, 0};
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // A failed connect comes back as an empty UniqueFd, which the caller checks with valid().
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return UniqueFd();
    return sock;
}

// Sends the requests and reads until as many answers have come (or the peer closed).
std::string exchange(int sock, const std::string& requests, size_t answers) {
    ::send(sock, requests.data(), requests.size(), MSG_NOSIGNAL);
    std::string all;
    char buffer[4096];
    size_t seen = 0;
    while (seen < answers) {
        const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        all.append(buffer, static_cast<size_t>(n));
        // Recounted from the start after each read, so a status line split between two reads is
        // found once its rest is in.
        seen = 0;
        for (size_t at = 0; (at = all.find("HTTP/1.1 ", at)) != std::string::npos; ++at) ++seen;
    }
    return all;
}

// Requests that follow each other on one connection are all answered, and kept
// connections hold no request thread.
TEST(HttpServer, KeepsAConnectionForTheNextRequest) {
    Exporter exporter(AllowedTargets{}, false);
    HttpServer http(exporter);
    std::string error;
    ASSERT_TRUE(http.start("127.0.0.1:0", error)) << error;
    const std::string one = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<UniqueFd> kept;
    for (int i = 0; i < 50; ++i) {
        kept.push_back(connectTo(http.port()));
        ASSERT_TRUE(kept.back().valid());
        const std::string first = exchange(kept.back().get(), one, 1);
        EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first;
        // HTTP/1.1 keeps a connection unless told otherwise, so the missing header means that the
        // server will take another request.
        EXPECT_EQ(first.find("Connection: close"), std::string::npos) << first;
    }
    // Fifty connections kept, one request at a time: a few threads, not fifty.
    EXPECT_LE(http.threadCount(), 8u);

    // Two at once on a kept connection, the second asking to close.
    const std::string both = exchange(
        kept[0].get(), one + "GET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 2);
    EXPECT_NE(both.find("HTTP/1.1 200 OK"), std::string::npos) << both;
    EXPECT_NE(both.find("HTTP/1.1 404 Not Found"), std::string::npos) << both;
    EXPECT_NE(both.find("Connection: close"), std::string::npos) << both;
    char rest;
    // Zero means that the server closed its side; a timeout would give -1 and fail here.
    EXPECT_EQ(::recv(kept[0].get(), &rest, 1, 0), 0);
}

}  // namespace
