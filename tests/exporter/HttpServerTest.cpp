#include <gtest/gtest.h>

#include "Exporter.h"
#include "ExporterTestSupport.h"
#include "HttpServer.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// The exporter's HTTP server on a free port, allowed to scrape one simulator.
struct ServedExporter {
    explicit ServedExporter(sim::SimOptions options = {})
        : simulator(std::move(options)), server(simulator) {
        if (!server.start(0)) throw std::runtime_error("simulator did not start");
        target = "127.0.0.1:" + std::to_string(server.port());
        AllowedTargets allowed;
        std::string error;
        allowed.add(target, error);
        exporter = std::make_unique<Exporter>(std::move(allowed), false);
        http = std::make_unique<HttpServer>(*exporter);
        if (!http->start("127.0.0.1:0", error)) throw std::runtime_error(error);
    }
    sim::ProbeSimulator simulator;
    sim::UdpProbeServer server;
    std::string target;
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
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("kerrova_up 0"), std::string::npos) << r.body;
    // Counted, not timed: every request to a silent probe waits a whole answer
    // time-out, so one that keeps to its 0.15 s sends at most one.
    EXPECT_LE(s.simulator.requestCount(), 1);
}

TEST(HttpServer, RefusesListenAddressesThatAreNotOneAddressAndPort) {
    Exporter exporter(AllowedTargets{}, false);
    for (const char* bad : {"9787", "127.0.0.1", "127.0.0.1:80,127.0.0.1:81", "127.0.0.1:443s",
                            "localhost:9787", "127.0.0.1:99999"}) {
        HttpServer http(exporter);
        std::string error;
        EXPECT_FALSE(http.start(bad, error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
}

}  // namespace
