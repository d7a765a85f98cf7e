/*
 * Runs the exporter and Prometheus as child processes against a simulated probe and judges them by
 * what Prometheus's HTTP API reports. Readings go from the UDP simulator through the exporter's
 * TLS port into Prometheus, and come back to the test through targetsByJob and queryOne. Scrapes
 * run on Prometheus's own schedule, so withinAMinute polls for each change. The order of the
 * stages matters: the good job must go up, then down, then up again, so no wait can be met by the
 * state the stage before it left.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <iostream>
#include <thread>

#include "ExporterTestSupport.h"
#include "TlsTestSupport.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;
using namespace std::chrono_literals;

namespace {

struct TargetState {
    std::string health;  // up, down or unknown
    std::string lastError;
};

// Prometheus's own view of its targets, by job, from its HTTP API.
std::map<std::string, TargetState> targetsByJob(uint16_t port) {
    std::map<std::string, TargetState> states;
    HttpResponse r = httpGet(port, "/api/v1/targets");
    auto json = nlohmann::json::parse(r.body, nullptr, false);
    // An empty map stands for "no answer yet", as while Prometheus is still starting, so a polling
    // caller simply tries again.
    if (r.status != 200 || json.is_discarded()) return states;
    for (const auto& target : json["data"]["activeTargets"])
        states[target["labels"].value("job", "")] = {target.value("health", ""),
                                                     target.value("lastError", "")};
    return states;
}

// The value of an instant query with one result; empty when there is none.
std::string queryOne(uint16_t port, const std::string& expression) {
    std::string encoded;
    // Everything but letters and digits is percent-encoded, so braces, quotes and equals signs
    // survive in the URL: '{' becomes %7B and '=' becomes %3D. The unsigned type keeps bytes above
    // 127 valid for isalnum and two hex digits long.
    for (unsigned char c : expression) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    HttpResponse r = httpGet(port, "/api/v1/query?query=" + encoded);
    auto json = nlohmann::json::parse(r.body, nullptr, false);
    // More than one series also gives an empty string, so an expression must select exactly one.
    if (r.status != 200 || json.is_discarded() || json["data"]["result"].size() != 1) return {};
    // A sample is a pair of timestamp and value, the value being a JSON string; callers therefore
    // compare text, not numbers.
    return json["data"]["result"][0]["value"][1].get<std::string>();
}

// Calls the condition about every 200 ms until it holds. The condition may store what it saw, as
// the lambdas below do with `states`, so the last snapshot is there for the checks and failure
// messages that follow.
template <typename F>
bool withinAMinute(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(200ms);
    }
    // One last try, for a condition that came true during the final sleep.
    return condition();
}

void show(const char* when, const std::map<std::string, TargetState>& states) {
    for (const auto& [job, state] : states)
        std::cout << when << ": job " << job << " health " << state.health << " lastError \""
                  << state.lastError << "\"\n";
}

// A real Prometheus scrapes the exporter over TLS with a client certificate and
// basic auth; a wrong password is its 401; a certificate replaced on disk is served
// to its next connection, without a restart.
TEST(PrometheusEndToEnd, ScrapesOverTlsWithAClientCertificateAndBasicAuth) {
    const std::string prometheus = findOnPath("prometheus");
    if (prometheus.empty()) GTEST_SKIP() << "prometheus is not installed (scripts/install-deps.sh)";

    sim::SimOptions options;
    options.initial.steadyReadings = true;
    // In tenths of a volt: 1203 must come out of the query below as 120.3.
    options.initial.readingVoltage = 1203;
    sim::ProbeSimulator probe(options);
    sim::UdpProbeServer probeServer(probe);
    ASSERT_TRUE(probeServer.start(0));
    const std::string target = "127.0.0.1:" + std::to_string(probeServer.port());

    TlsFiles tls;
    writeFile(tls.file("web.yml"),
              "tls_server_config:\n"
              "  cert_file: server.pem\n"
              "  key_file: server.key\n"
              "  client_auth_type: RequireAndVerifyClientCert\n"
              "  client_ca_file: ca.pem\n"
              "basic_auth_users:\n"
              "  prometheus: " +
                  bcryptHash("scrape-secret") + "\n");
    ChildProcess exporter({exporterProgram(), "--web.listen-address", "127.0.0.1:0",
                           "--web.config.file", tls.file("web.yml"), "--target", target});
    const std::string listening = exporter.readLine();
    ASSERT_EQ(listening.rfind("https 127.0.0.1 ", 0), 0u) << listening;
    const std::string address = "127.0.0.1:" + listening.substr(16);

    // The two jobs differ only in name and password, so a difference in their health comes from
    // the password.
    auto job = [&](const std::string& name, const std::string& password) {
        return "  - job_name: " + name +
               "\n"
               "    scheme: https\n"
               "    metrics_path: /probe\n"
               "    params:\n"
               "      target: ['" +
               target +
               "']\n"
               "    tls_config:\n"
               "      ca_file: " +
               tls.pem("ca") + "\n      cert_file: " + tls.pem("client") +
               "\n      key_file: " + tls.key("client") +
               "\n"
               "    basic_auth:\n"
               "      username: prometheus\n"
               "      password: " +
               password + "\n    static_configs:\n      - targets: ['" + address + "']\n";
    };
    TempDir dir;
    // Scraping each second lets a swapped certificate show up well within the minute that each
    // wait allows.
    writeFile(dir.file("prometheus.yml"),
              "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n" +
                  job("good", "scrape-secret") + job("wrong-password", "guess"));
    const uint16_t port = freeLoopbackPort();
    // With exec, Prometheus takes the shell's place and is itself the child process, not a
    // grandchild. Its stderr goes to a file that is printed if the targets never settle.
    ChildProcess server({"/bin/sh", "-c",
                         "exec " + prometheus + " --config.file=" + dir.file("prometheus.yml") +
                             " --storage.tsdb.path=" + dir.file("data") +
                             " --web.listen-address=127.0.0.1:" + std::to_string(port) + " 2>" +
                             dir.file("prometheus.log")});

    std::map<std::string, TargetState> states;
    // Both states must hold in the same snapshot. A job not listed yet gets an empty entry from
    // operator[], which matches neither health.
    ASSERT_TRUE(withinAMinute([&] {
        states = targetsByJob(port);
        return states["good"].health == "up" && states["wrong-password"].health == "down";
    })) << readFile(dir.file("prometheus.log"));
    show("started", states);
    EXPECT_NE(states["wrong-password"].lastError.find("401"), std::string::npos)
        << states["wrong-password"].lastError;
    EXPECT_EQ(queryOne(port, "kerrova_up{job=\"good\"}"), "1");
    EXPECT_EQ(queryOne(port, "kerrova_voltage_volts{job=\"good\"}"), "120.3");
    // A refused scrape stores no samples, so there is no series to find.
    EXPECT_EQ(queryOne(port, "kerrova_voltage_volts{job=\"wrong-password\"}"), "");

    // A certificate from a CA Prometheus does not trust, put in place on disk: its
    // next connection gets it, and refuses it.
    tls.make("impostor", "impostor", "stranger-ca", true);
    tls.replace("server", "impostor");
    // Being down is not enough: "x509" in the error shows that certificate verification failed,
    // not the connection or the password.
    ASSERT_TRUE(withinAMinute([&] {
        states = targetsByJob(port);
        return states["good"].health == "down" &&
               states["good"].lastError.find("x509") != std::string::npos;
    })) << states["good"].lastError;
    show("impostor certificate in place", states);

    // A good certificate again, another than the first: scraped again.
    tls.make("server-2", "server-2", "ca", true);
    tls.replace("server", "server-2");
    ASSERT_TRUE(withinAMinute([&] {
        states = targetsByJob(port);
        return states["good"].health == "up" && states["good"].lastError.empty();
    })) << states["good"].lastError;
    show("rotated certificate in place", states);
    // The first certificate had the common name server-1, so this name proves that the new one is
    // served by the same running process.
    EXPECT_EQ(httpsGet(std::stoi(listening.substr(16)), "/",
                       {tls.pem("ca"), tls.pem("client"), tls.key("client")})
                  .peerName,
              "server-2");
    EXPECT_EQ(exporter.stop(SIGTERM), 0);
}

}  // namespace
