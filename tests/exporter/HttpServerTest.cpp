/*
 * Runs the exporter's HTTP server in the test process and checks what a client sees over real
 * loopback sockets. In most tests a request goes from httpGet to HttpServer, on to Exporter, and
 * for a permitted target over to a simulated probe behind its own server, and the answer is judged
 * by status and body text. The fixture has to start the simulated probe before it builds the
 * exporter, because the allowed target contains the port the probe was given. The listen address
 * test needs no probe: it calls the parser directly, then checks that the server's start refuses
 * some of the same texts.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Exporter.h"
#include "ExporterTestSupport.h"
#include "HttpServer.h"
#include "base/UniqueFd.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// The exporter's HTTP server on a free port, allowed to scrape one simulator.
struct ServedExporter {
    // Throws when either server fails to start, so a test body never runs on a half-built fixture.
    explicit ServedExporter(sim::SimOptions options = {})
        : simulator(std::move(options)), server(simulator) {
        if (!server.start(0)) throw std::runtime_error("simulator did not start");
        // Port 0 lets the system choose, so the real number can be read only after start has
        // succeeded.
        target = "127.0.0.1:" + std::to_string(server.port());
        AllowedTargets allowed;
        std::string error;
        allowed.add(target, error);
        exporter = std::make_unique<Exporter>(std::move(allowed), false);
        http = std::make_unique<HttpServer>(*exporter);
        if (!http->start("127.0.0.1:0", error)) throw std::runtime_error(error);
    }
    // Declaration order matters: simulator must exist before server is constructed from it, and
    // destruction runs in reverse, so http goes before the exporter it was given.
    sim::ProbeSimulator simulator;
    sim::UdpProbeServer server;
    std::string target;
    // Held by pointer because the exporter takes the finished allow-list, which is not known until
    // the constructor body runs.
    std::unique_ptr<Exporter> exporter;
    std::unique_ptr<HttpServer> http;
};

TEST(HttpServer, RoutesAndStatuses) {
    ServedExporter s;
    const uint16_t port = s.http->port();
    ASSERT_NE(port, 0);
    struct Case {
        std::string method, path;
        int status;
        const char* contains;
    };
    // The order counts. The two successful probes come before /metrics, which therefore reports 2
    // scrapes; the 403 and 400 requests between them must not add to it. Adding or moving a probe
    // case above /metrics changes that number.
    const Case cases[] = {
        {"GET", "/probe?target=" + s.target, 200, "kerrova_up 1"},
        // The target percent-encoded, as Prometheus sends it.
        {"GET", "/probe?target=127.0.0.1%3A" + std::to_string(s.server.port()), 200,
         "kerrova_up 1"},
        {"GET", "/probe?target=127.0.0.1:9", 403, "not allowed"},
        {"GET", "/probe", 400, "target"},
        {"GET", "/metrics", 200, "kerrova_exporter_scrapes_total 2"},
        {"GET", "/", 200, "/probe?target=127.0.0.1%3A"},
        {"GET", "/elsewhere", 404, ""},
        {"POST", "/probe?target=" + s.target, 405, ""},
    };
    for (const Case& c : cases) {
        HttpResponse r = httpGet(port, c.path, {}, c.method);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        EXPECT_NE(r.body.find(c.contains), std::string::npos) << c.path << ": " << r.body;
    }
}

TEST(HttpServer, SilentProbeAnswersWithinTheTimeoutItWasSent) {
    sim::SimOptions options;
    options.faults.silent = true;
    ServedExporter s(options);
    HttpResponse r = httpGet(s.http->port(), "/probe?target=" + s.target,
                             {{"X-Prometheus-Scrape-Timeout-Seconds", "0.15"}});
    // A probe that does not answer is still a successful HTTP exchange: the failure shows in
    // kerrova_up, not in the status.
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("kerrova_up 0"), std::string::npos) << r.body;
    // Counted, not timed: every request to a silent probe waits a whole answer
    // time-out, so one that keeps to its 0.15 s sends at most one.
    EXPECT_LE(s.simulator.requestCount(), 1);
}

TEST(HttpServer, ListenAddressIsOneAddressAndPortWrittenBackAsParsed) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused
        uint16_t port;
    };
    const Case cases[] = {
        {"127.0.0.1:9787", "127.0.0.1", 9787},
        {"0.0.0.0:0", "0.0.0.0", 0},
        {"255.255.255.255:65535", "255.255.255.255", 65535},
        {"localhost:9787", "127.0.0.1", 9787},
        {"[::1]:0", "[::1]", 0},
        {"[0:0:0:0:0:0:0:1]:80", "[::1]", 80},
        {"[::]:9787", "[::]", 9787},
        {"256.0.0.0:0", nullptr, 0},
        {"999.1.1.1:0", nullptr, 0},
        {"1.2.3:0", nullptr, 0},
        {"1.2.3.4.5:0", nullptr, 0},
        {"01.2.3.4:0", nullptr, 0},
        {"-1.2.3.4:0", nullptr, 0},
        {" 1.2.3.4:0", nullptr, 0},
        {"example.org:80", nullptr, 0},
        {"LOCALHOST:80", nullptr, 0},
        {":80", nullptr, 0},
        {"9787", nullptr, 0},
        {"127.0.0.1", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"127.0.0.1:x", nullptr, 0},
        {"127.0.0.1:99999", nullptr, 0},
        {"127.0.0.1:80,127.0.0.1:81", nullptr, 0},
        {"127.0.0.1:443s", nullptr, 0},
        {"[::1:0", nullptr, 0},
        {"[]:0", nullptr, 0},
        {"[1.2.3.4]:0", nullptr, 0},
        {"[::1]x:0", nullptr, 0},
        {"::1:0", nullptr, 0},
    };
    for (const Case& c : cases) {
        ListenAddress address;
        const bool parsed = parseListenAddress(c.text, address);
        EXPECT_EQ(parsed, c.host != nullptr) << c.text;
        // A refused text has no host to compare, and comparing a string with a null pointer would
        // be undefined. The check on c.host also covers a text that was wrongly accepted.
        if (!parsed || c.host == nullptr) continue;
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
    }
    // The server refuses the same forms when it starts.
    Exporter exporter(AllowedTargets{}, false);
    for (const char* bad : {"256.0.0.0:0", "999.1.1.1:0", "127.0.0.1:80,127.0.0.1:81"}) {
        HttpServer http(exporter);
        std::string error;
        EXPECT_FALSE(http.start(bad, error)) << bad;
        // The message must quote the refused text, so that a user can tell which setting was
        // wrong.
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
}

// A TCP connection to the server that sends `sent` and then nothing.
UniqueFd idleConnection(uint16_t port, const std::string& sent) {
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the caller gets an invalid descriptor, which it has to test for.
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return UniqueFd();
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the whole test program.
    if (!sent.empty()) ::send(sock.get(), sent.data(), sent.size(), MSG_NOSIGNAL);
    return sock;
}

TEST(HttpServer, KeepsServingWhileClientsHoldIdleConnections) {
    ServedExporter s;
    const uint16_t port = s.http->port();
    // As many idle or half-sent connections as the server once had threads.
    std::vector<UniqueFd> idle;
    // The descriptors stay in the vector, so the earlier connections are still held by the client
    // while the requests below are made.
    for (int i = 0; i < 64; ++i) {
        idle.push_back(idleConnection(port, i % 2 == 0 ? "" : "GET /metr"));
        ASSERT_TRUE(idle.back().valid()) << i;
    }
    HttpResponse metrics = httpGet(port, "/metrics");
    EXPECT_EQ(metrics.status, 200);
    EXPECT_NE(metrics.body.find("kerrova_exporter_scrapes_total"), std::string::npos);
    EXPECT_EQ(httpGet(port, "/probe?target=" + s.target).status, 200);

    // An idle connection does not keep its thread: the server gives up on it (a
    // 408 answer or a plain close) well within the test's own generous wait.
    timeval wait{kHttpWaitSeconds, 0};
    // Odd and even connections differ in what they sent, so the first two cover both kinds.
    for (size_t i : {size_t{0}, size_t{1}}) {
        ::setsockopt(idle[i].get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[512];
        ssize_t got;
        // Reads past any answer the server sends before closing. The loop ends with 0 on an
        // orderly close, or with -1 on an error, such as no data arriving within the receive
        // time-out.
        while ((got = ::recv(idle[i].get(), buffer, sizeof buffer, 0)) > 0) {
        }
        EXPECT_EQ(got, 0) << "connection " << i << " still held: " << std::strerror(errno);
    }
}

TEST(HttpServer, ErrorBodiesArePlainTextWithControlBytesEscaped) {
    ServedExporter s;
    const uint16_t port = s.http->port();
    struct Case {
        std::string query;
        int status;
        const char* shows;  // the escaped form of the input in the body
    };
    // In the first case %1B, %0A and %00 decode to control bytes and must come back as visible
    // \x1b, \x0a and \x00, while the printable [ from %5B stays as it is. The text after the zero
    // byte must survive too, so the body may not be cut there.
    const Case cases[] = {
        {"/probe?target=serial:%2Fdev%2Fx%1B%5B31m%0Aforged%00end", 403,
         "\\x1b[31m\\x0aforged\\x00end"},
        {"/probe?target=%1B%5B2J%00%FF", 400, ""},
        {"/probe?target=10.0.0.1%0D%0AX-Injected:%201", 400, ""},
    };
    for (const Case& c : cases) {
        HttpResponse r = httpGet(port, c.query);
        EXPECT_EQ(r.status, c.status) << c.query;
        EXPECT_NE(r.headers.find("text/plain"), std::string::npos) << r.headers;
        // Stops here on an empty body, because back() on an empty string is undefined.
        ASSERT_FALSE(r.body.empty()) << c.query;
        EXPECT_EQ(r.body.back(), '\n');
        // Leaves out the last byte, the newline checked above; each byte before it must be
        // printable ASCII.
        for (size_t i = 0; i + 1 < r.body.size(); ++i) {
            // Without the cast, a byte such as 0xFF could be negative where char is signed, and
            // the message would show -1 instead of 255.
            const auto b = static_cast<unsigned char>(r.body[i]);
            EXPECT_TRUE(b >= 0x20 && b < 0x7F) << c.query << ": byte " << int(b) << " at " << i;
        }
        EXPECT_NE(r.body.find(c.shows), std::string::npos) << r.body;
    }
}

}  // namespace
