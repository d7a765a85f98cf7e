#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "ExporterTestSupport.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;
using namespace std::chrono_literals;

namespace {

const std::string kSourceDir = KERROVA_SOURCE_DIR;

#define REQUIRE_PROGRAM(path, package)                                       \
    if ((path).empty())                                                      \
    GTEST_SKIP() << "the " package                                           \
                    " binary is not installed (Debian package prometheus); " \
                    "scripts/install-deps.sh installs it"

TEST(PrometheusConfig, RulesAndExampleConfigPassPromtool) {
    const std::string promtool = findOnPath("promtool");
    REQUIRE_PROGRAM(promtool, "promtool");
    const std::string dir = kSourceDir + "/packaging/prometheus/";
    for (const std::string& check :
         {"check rules " + dir + "kerrova-rules.yml", "check config " + dir + "prometheus.yml",
          "test rules " + kSourceDir + "/tests/exporter/kerrova-rules-test.yml"}) {
        CommandResult r = runCommand(promtool + " " + check);
        EXPECT_EQ(r.exitCode, 0) << check << "\n" << r.out << r.err;
    }
}

// The results of an instant query, by instance label, as Prometheus's HTTP API gives them.
std::map<std::string, std::string> query(uint16_t port, const std::string& expression) {
    std::string encoded;
    for (unsigned char c : expression) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    HttpResponse r = httpGet(port, "/api/v1/query?query=" + encoded);
    std::map<std::string, std::string> values;
    if (r.status != 200) return values;
    auto json = nlohmann::json::parse(r.body, nullptr, false);
    if (json.is_discarded() || json.value("status", "") != "success") return values;
    for (const auto& result : json["data"]["result"])
        values[result["metric"].value("instance", "")] = result["value"][1].get<std::string>();
    return values;
}

// Polls until the condition holds or a minute has passed.
template <typename F>
bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return condition();
}

TEST(PrometheusEndToEnd, ScrapesAHealthyAndASilentProbeThroughTheExporter) {
    const std::string prometheus = findOnPath("prometheus");
    REQUIRE_PROGRAM(prometheus, "prometheus");

    sim::SimOptions healthyOptions;
    healthyOptions.initial.steadyReadings = true;
    healthyOptions.initial.readingVoltage = 1187;
    sim::ProbeSimulator healthy(healthyOptions);
    sim::UdpProbeServer healthyServer(healthy);
    sim::SimOptions silentOptions;
    silentOptions.faults.silent = true;
    sim::ProbeSimulator silent(silentOptions);
    sim::UdpProbeServer silentServer(silent);
    ASSERT_TRUE(healthyServer.start(0) && silentServer.start(0));
    const std::string healthyTarget = "127.0.0.1:" + std::to_string(healthyServer.port());
    const std::string silentTarget = "127.0.0.1:" + std::to_string(silentServer.port());

    ChildProcess exporter({exporterProgram(), "--listen", "127.0.0.1:0", "--target", healthyTarget,
                           "--target", silentTarget});
    const std::string listening = exporter.readLine();
    ASSERT_EQ(listening.rfind("http 127.0.0.1 ", 0), 0u) << listening;
    const std::string exporterAddress = "127.0.0.1:" + listening.substr(15);

    TempDir dir;
    writeFile(dir.file("prometheus.yml"),
              "global:\n"
              "  scrape_interval: 1s\n"
              "  scrape_timeout: 1s\n"
              "scrape_configs:\n"
              "  - job_name: kerrova\n"
              "    metrics_path: /probe\n"
              "    static_configs:\n"
              "      - targets: ['" +
                  healthyTarget + "', '" + silentTarget +
                  "']\n"
                  "    relabel_configs:\n"
                  "      - source_labels: [__address__]\n"
                  "        target_label: __param_target\n"
                  "      - source_labels: [__param_target]\n"
                  "        target_label: instance\n"
                  "      - target_label: __address__\n"
                  "        replacement: " +
                  exporterAddress + "\n");
    const uint16_t port = freeLoopbackPort();
    // Its log goes to a file, not into the test's output.
    ChildProcess server({"/bin/sh", "-c",
                         "exec " + prometheus + " --config.file=" + dir.file("prometheus.yml") +
                             " --storage.tsdb.path=" + dir.file("data") +
                             " --web.listen-address=127.0.0.1:" + std::to_string(port) + " 2>" +
                             dir.file("prometheus.log")});

    // Two scrapes of each probe.
    const bool scraped = eventually([&] {
        auto counts = query(port, "count_over_time(kerrova_up[1m])");
        return counts.size() == 2 && std::stoi(counts[healthyTarget]) >= 2 &&
               std::stoi(counts[silentTarget]) >= 2;
    });
    ASSERT_TRUE(scraped) << readFile(dir.file("prometheus.log"));

    auto up = query(port, "kerrova_up");
    EXPECT_EQ(up[healthyTarget], "1");
    EXPECT_EQ(up[silentTarget], "0");
    auto volts = query(port, "kerrova_voltage_volts");
    EXPECT_EQ(volts.size(), 1u);
    EXPECT_EQ(volts[healthyTarget], "118.7");
    // The silent probe's scrape itself succeeded, in time: Prometheus saw the page.
    auto scrapeUp = query(port, "up");
    EXPECT_EQ(scrapeUp[silentTarget], "1");
    EXPECT_EQ(scrapeUp[healthyTarget], "1");
}

}  // namespace
