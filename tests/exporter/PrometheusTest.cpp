/*
 * Checks the shipped Prometheus files with promtool and then runs the whole chain on loopback:
 * simulated probes answer over UDP, the exporter program reads them, a real Prometheus scrapes the
 * exporter, and the tests ask Prometheus's HTTP API what it stored. The alert test goes on through
 * Alertmanager to a WebhookReceiver inside the test process. Ports have to be known before the
 * configuration files that name them are written, and the files have to exist before the process
 * that reads them starts. Scrapes, rules and notifications run on their own clocks, so results are
 * polled for with a time limit instead of being expected at once.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "ExporterTestSupport.h"
#include "ProbeFleet.h"
#include "SimLog.h"
#include "TlsTestSupport.h"
#include "base/UniqueFd.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;
using namespace std::chrono_literals;

namespace {

const std::string kSourceDir = KERROVA_SOURCE_DIR;

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test body. The package argument must be a string literal, because it is joined to its
// neighbours at compile time.
#define REQUIRE_PROGRAM(path, package)                                       \
    if ((path).empty())                                                      \
    GTEST_SKIP() << "the " package                                           \
                    " binary is not installed (Debian package prometheus); " \
                    "scripts/install-deps.sh installs it"

TEST(PrometheusConfig, RulesAndExampleConfigPassPromtool) {
    const std::string promtool = findOnPath("promtool");
    REQUIRE_PROGRAM(promtool, "promtool");
    const std::string dir = kSourceDir + "/packaging/prometheus/";
    // The two kinds of command differ: "check" validates a file's syntax and expressions, while
    // "test rules" evaluates the rules against the sample series of a unit test file. EXPECT
    // rather than ASSERT lets the remaining checks run after one has failed.
    for (const std::string& check :
         {"check rules " + dir + "kerrova-rules.yml", "check config " + dir + "prometheus.yml",
          "check config " + dir + "prometheus-several-exporters.yml",
          "test rules " + kSourceDir + "/tests/exporter/kerrova-rules-test.yml"}) {
        CommandResult r = runCommand(promtool + " " + check);
        EXPECT_EQ(r.exitCode, 0) << check << "\n" << r.out << r.err;
    }
}

// The results of an instant query, by the value of one label (the instance unless
// told), as Prometheus's HTTP API gives them.
std::map<std::string, std::string> query(uint16_t port, const std::string& expression,
                                         const std::string& label = "instance") {
    std::string encoded;
    // Whatever is not a letter or digit is percent-encoded, which a URL permits even where it is
    // not needed: "kerrova_up[1m]" becomes "kerrova%5Fup%5B1m%5D". The unsigned type keeps isalnum
    // defined for bytes above 127 and %02X at two digits, so that the text and its terminator fit
    // into four chars.
    for (unsigned char c : expression) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    HttpResponse r = httpGet(port, "/api/v1/query?query=" + encoded);
    std::map<std::string, std::string> values;
    // Failures come back as an empty map, the same as a query without results. Polling callers
    // rely on this while Prometheus is still starting and does not answer yet.
    if (r.status != 200) return values;
    // With exceptions switched off, a body that is not JSON yields a discarded value instead of
    // throwing out of a polling loop.
    auto json = nlohmann::json::parse(r.body, nullptr, false);
    if (json.is_discarded() || json.value("status", "") != "success") return values;
    // Each result's value is a pair of timestamp and text, so index 1 is the sample, kept as a
    // string and compared as one. Series that share the label's value overwrite each other, so the
    // label has to tell the expected series apart.
    for (const auto& result : json["data"]["result"])
        values[result["metric"].value(label, "")] = result["value"][1].get<std::string>();
    return values;
}

// Polls until the condition holds or the time is up.
template <typename F>
bool within(std::chrono::seconds limit, F condition) {
    // The steady clock is not moved by changes to the system time. The limit is looked at between
    // calls, so a slow condition can run past it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(200ms);
    }
    // One last try after the deadline catches a condition that came true during the final sleep,
    // and gives a limit of zero a single check.
    return condition();
}

// Polls until the condition holds or a minute has passed.
template <typename F>
bool eventually(F condition) {
    return within(60s, condition);
}

TEST(PrometheusEndToEnd, ScrapesAHealthyAndASilentProbeThroughTheExporter) {
    const std::string prometheus = findOnPath("prometheus");
    REQUIRE_PROGRAM(prometheus, "prometheus");

    sim::SimOptions healthyOptions;
    healthyOptions.initial.steadyReadings = true;
    // The raw reading is in tenths of a volt: 1187 has to arrive in Prometheus as 118.7.
    healthyOptions.initial.readingVoltage = 1187;
    sim::ProbeSimulator healthy(healthyOptions);
    sim::UdpProbeServer healthyServer(healthy);
    sim::SimOptions silentOptions;
    silentOptions.faults.silent = true;
    sim::ProbeSimulator silent(silentOptions);
    sim::UdpProbeServer silentServer(silent);
    // Port 0 lets the system choose a free port, so the targets can be put together only after
    // both servers have started.
    ASSERT_TRUE(healthyServer.start(0) && silentServer.start(0));
    const std::string healthyTarget = "127.0.0.1:" + std::to_string(healthyServer.port());
    const std::string silentTarget = "127.0.0.1:" + std::to_string(silentServer.port());

    ChildProcess exporter({exporterProgram(), "--listen", "127.0.0.1:0", "--target", healthyTarget,
                           "--target", silentTarget});
    // The exporter chose its own port too and reports it on its first line. Reading that line also
    // waits until the exporter has got this far.
    const std::string listening = exporter.readLine();
    ASSERT_EQ(listening.rfind("http 127.0.0.1 ", 0), 0u) << listening;
    const std::string exporterAddress = "127.0.0.1:" + listening.substr(15);

    TempDir dir;
    // Relabelling turns a probe address into a request to the exporter: the address is copied to
    // the "target" URL parameter, from there to the instance label, and is then replaced by the
    // exporter's own address. Prometheus thus calls /probe?target=PROBE on the exporter while the
    // series carry the probe's name. The one-second timeout also means that the page for a silent
    // probe must be finished within a second.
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
    // Prometheus has to be told its port on the command line, because the test must know where to
    // send its queries.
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
        // The size is tested first on purpose: operator[] would add a missing target with empty
        // text, and std::stoi would throw on that.
        return counts.size() == 2 && std::stoi(counts[healthyTarget]) >= 2 &&
               std::stoi(counts[silentTarget]) >= 2;
    });
    ASSERT_TRUE(scraped) << readFile(dir.file("prometheus.log"));

    // kerrova_up is the exporter's word on the probe, while Prometheus's own "up" further down
    // says whether the scrape of the page worked. A silent probe has to give 0 for the first and 1
    // for the second.
    auto up = query(port, "kerrova_up");
    EXPECT_EQ(up[healthyTarget], "1");
    EXPECT_EQ(up[silentTarget], "0");
    auto volts = query(port, "kerrova_voltage_volts");
    // A probe that does not answer has no voltage series at all, rather than one with the value 0.
    EXPECT_EQ(volts.size(), 1u);
    EXPECT_EQ(volts[healthyTarget], "118.7");
    // The silent probe's scrape itself succeeded, in time: Prometheus saw the page.
    auto scrapeUp = query(port, "up");
    EXPECT_EQ(scrapeUp[silentTarget], "1");
    EXPECT_EQ(scrapeUp[healthyTarget], "1");
}

// The shipped rules with every "for:" and range cut to seconds, for a test that
// must not wait minutes; the expressions themselves are the shipped ones.
std::string rulesWithShortTimes() {
    const std::string shipped = readFile(kSourceDir + "/packaging/prometheus/kerrova-rules.yml");
    // Times given in whole minutes are rewritten: "for: 5m" becomes "for: 2s" and a range "[10m]"
    // becomes "[15s]". At one scrape a second, fifteen seconds still hold enough samples for
    // functions that compare the first and last of a range.
    std::string rules = std::regex_replace(shipped, std::regex("for: [0-9]+m"), "for: 2s");
    rules = std::regex_replace(rules, std::regex("\\[[0-9]+m\\]"), "[15s]");
    return rules;
}

// What a webhook receiver was sent for one alert.
struct Notice {
    std::string status;  // firing or resolved
    std::string alert;
    std::string instance;
    // Empty for alerts that carry no event label.
    std::string event;
    // Orders notices for the std::set that removes repeats. It compares the same four fields as
    // operator==, so the set and std::find agree on what counts as the same notice.
    bool operator<(const Notice& o) const {
        return std::tie(status, alert, instance, event) <
               std::tie(o.status, o.alert, o.instance, o.event);
    }
    bool operator==(const Notice& o) const {
        return std::tie(status, alert, instance, event) ==
               std::tie(o.status, o.alert, o.instance, o.event);
    }
};

// Alertmanager's webhook receiver: answers each POST with 200 and keeps the alerts
// of its JSON body.
class WebhookReceiver {
  public:
    WebhookReceiver() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The address was zeroed, so bind asks for port 0 and the system picks one; getsockname
        // then writes the chosen port back into the same struct.
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_.get(), 16) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("webhook receiver cannot listen");
        port_ = ntohs(address.sin_port);
        // Started last, in the body: mutex_ and notices_ are declared after thread_, so a thread
        // started in the initialiser list could run before they exist.
        thread_ = std::thread([this] { serve(); });
    }
    // serve looks at the flag between connections and wakes from an idle poll after 100 ms at the
    // latest, so the join waits for that or for the answer in progress. Without the join,
    // destroying a running std::thread would end the program.
    ~WebhookReceiver() {
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return port_; }
    // Hands out a copy made under the lock, so callers can walk through it while the thread goes
    // on adding notices.
    std::vector<Notice> notices() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    bool received(const Notice& notice) const {
        auto all = notices();
        return std::find(all.begin(), all.end(), notice) != all.end();
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd wait{listener_.get(), POLLIN, 0};
            // A timeout and an error both lead back to the check of stop_. A blocking accept would
            // not notice the flag until somebody connected.
            if (::poll(&wait, 1, 100) <= 0) continue;
            UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.valid()) answer(connection.get());
        }
    }
    void answer(int fd) {
        // Each recv waits five seconds at most, so a sender that stalls cannot hold the only
        // serving thread, and with it the destructor, for good.
        timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::string request;
        char buffer[4096];
        size_t bodyAt = std::string::npos, length = 0;
        // Ends when the body is complete, when the peer closes, or on an error or timeout. Waiting
        // for the peer to close would not do, since it keeps the connection open until it has its
        // answer.
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            request.append(buffer, static_cast<size_t>(n));
            // The end of the headers is looked for in everything received so far, so it is found
            // even when split between two reads. Once found, bodyAt and length stay fixed.
            if (bodyAt == std::string::npos &&
                (bodyAt = request.find("\r\n\r\n")) != std::string::npos) {
                bodyAt += 4;
                std::string headers = request.substr(0, bodyAt);
                // Header names are case-insensitive, so the search runs on a lowercase copy and
                // leaves the body untouched.
                std::transform(headers.begin(), headers.end(), headers.begin(), ::tolower);
                auto at = headers.find("content-length:");
                // "content-length:" has 15 characters, and stoul skips the space after it. With
                // 120 bytes of headers and a length of 300, the loop stops once 420 bytes are in.
                // Without the header, the length counts as 0.
                length = at == std::string::npos ? 0 : std::stoul(headers.substr(at + 15));
            }
            if (bodyAt != std::string::npos && request.size() >= bodyAt + length) break;
        }
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        // The reply has already gone out here, so a request without a header end, or one whose
        // body is not JSON, is acknowledged but adds no notice.
        if (bodyAt == std::string::npos) return;
        auto json = nlohmann::json::parse(request.substr(bodyAt), nullptr, false);
        if (json.is_discarded()) return;
        // Taken after the network and parsing work, so a slow sender does not block a test that is
        // polling received().
        std::lock_guard lock(mutex_);
        for (const auto& alert : json["alerts"]) {
            const auto& labels = alert["labels"];
            notices_.push_back({alert.value("status", ""), labels.value("alertname", ""),
                                labels.value("instance", ""), labels.value("event", "")});
        }
    }

    UniqueFd listener_;
    uint16_t port_ = 0;
    // Written by the destructor and read by the serving thread without the mutex, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards notices_, which the serving thread fills and the test reads; mutable so that the
    // const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Notice> notices_;
};

// The alerts of the shipped rules reach Alertmanager's webhook with the probe's
// instance: a probe pushed out of its voltage range, a probe gone silent and an
// alarm the probe logged; a normal probe raises nothing; each resolves once its
// probe is back (the alarm event once its window has passed).
TEST(PrometheusEndToEnd, ShippedRulesAlertThroughAlertmanagerAndResolve) {
    const std::string prometheus = findOnPath("prometheus");
    REQUIRE_PROGRAM(prometheus, "prometheus");
    const std::string alertmanager = findOnPath("prometheus-alertmanager");
    if (alertmanager.empty())
        GTEST_SKIP() << "prometheus-alertmanager is not installed; scripts/install-deps.sh "
                        "installs it";

    const std::string shortRules = rulesWithShortTimes();
    // Guards the rewriting above: a "for: 5m" still left at the end of a line would make the waits
    // below run out with no hint of the cause. The next check does the same for a rules file that
    // has lost the event alert.
    ASSERT_EQ(shortRules.find("m\n"), std::string::npos) << "a time left in minutes:\n"
                                                         << shortRules;
    ASSERT_NE(shortRules.find("KerrovaAlarmEvent"), std::string::npos);

    sim::SimOptions options;
    options.initial.steadyReadings = true;
    options.initial.readingVoltage = 1204;
    sim::ProbeSimulator normal(options), pushed(options), silenced(options);
    sim::UdpProbeServer normalServer(normal), pushedServer(pushed), silencedServer(silenced);
    ASSERT_TRUE(normalServer.start(0) && pushedServer.start(0) && silencedServer.start(0));
    const std::string normalTarget = "127.0.0.1:" + std::to_string(normalServer.port());
    const std::string pushedTarget = "127.0.0.1:" + std::to_string(pushedServer.port());
    const std::string silencedTarget = "127.0.0.1:" + std::to_string(silencedServer.port());

    ChildProcess exporter({exporterProgram(), "--listen", "127.0.0.1:0", "--events", "--target",
                           normalTarget, "--target", pushedTarget, "--target", silencedTarget});
    const std::string listening = exporter.readLine();
    ASSERT_EQ(listening.rfind("http 127.0.0.1 ", 0), 0u) << listening;
    const std::string exporterAddress = "127.0.0.1:" + listening.substr(15);

    // Its port goes into Alertmanager's configuration, so it has to be listening first. Being
    // declared before the Alertmanager process, it also outlives it.
    WebhookReceiver webhook;
    TempDir dir;
    writeFile(dir.file("kerrova-rules.yml"), shortRules);
    // Grouping by all three labels gives each alert a notification of its own, and the one-second
    // waits send it almost at once. Resolved alerts reach the webhook because send_resolved is on.
    writeFile(dir.file("alertmanager.yml"),
              "route:\n"
              "  receiver: test\n"
              "  group_by: [alertname, instance, event]\n"
              "  group_wait: 1s\n"
              "  group_interval: 1s\n"
              "  repeat_interval: 1h\n"
              "receivers:\n"
              "  - name: test\n"
              "    webhook_configs:\n"
              "      - url: http://127.0.0.1:" +
                  std::to_string(webhook.port()) +
                  "/\n"
                  "        send_resolved: true\n");
    const uint16_t alertmanagerPort = freeLoopbackPort();
    // The shell is there for the redirection of the log. With exec it is replaced by Alertmanager,
    // so a signal to the child process reaches the program itself and not a shell in front of it.
    ChildProcess alerts({"/bin/sh", "-c",
                         "exec " + alertmanager + " --config.file=" + dir.file("alertmanager.yml") +
                             " --storage.path=" + dir.file("alertmanager") +
                             " --web.listen-address=127.0.0.1:" + std::to_string(alertmanagerPort) +
                             " --cluster.listen-address= 2>" + dir.file("alertmanager.log")});
    writeFile(dir.file("prometheus.yml"),
              "global:\n"
              "  scrape_interval: 1s\n"
              "  scrape_timeout: 1s\n"
              "  evaluation_interval: 1s\n"
              "rule_files: [kerrova-rules.yml]\n"
              "alerting:\n"
              "  alertmanagers:\n"
              "    - static_configs:\n"
              "        - targets: ['127.0.0.1:" +
                  std::to_string(alertmanagerPort) +
                  "']\n"
                  "scrape_configs:\n"
                  "  - job_name: kerrova\n"
                  "    metrics_path: /probe\n"
                  "    static_configs:\n"
                  "      - targets: ['" +
                  normalTarget + "', '" + pushedTarget + "', '" + silencedTarget +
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
    // The resend delay is lowered to match the one-second evaluation, so Alertmanager hears about
    // an alert that is still active every second or so.
    ChildProcess server({"/bin/sh", "-c",
                         "exec " + prometheus + " --config.file=" + dir.file("prometheus.yml") +
                             " --storage.tsdb.path=" + dir.file("data") +
                             " --rules.alert.resend-delay=1s" + " --web.listen-address=127.0.0.1:" +
                             std::to_string(port) + " 2>" + dir.file("prometheus.log")});
    // Streamed into the assertions, this runs when one of them fails, so the logs are read as they
    // stand at that moment.
    auto logs = [&] {
        return "prometheus:\n" + readFile(dir.file("prometheus.log")) + "alertmanager:\n" +
               readFile(dir.file("alertmanager.log"));
    };

    // All three scraped healthy, twice, before anything goes wrong: the counters'
    // first values are in.
    ASSERT_TRUE(within(60s, [&] {
        auto counts = query(port, "count_over_time(kerrova_up[1m])");
        auto up = query(port, "kerrova_up");
        // all_of is true for an empty map, so without the size checks the wait would end before
        // the first scrape.
        return counts.size() == 3 && up.size() == 3 &&
               std::all_of(counts.begin(), counts.end(),
                           [](const auto& c) { return std::stoi(c.second) >= 2; }) &&
               std::all_of(up.begin(), up.end(), [](const auto& u) { return u.second == "1"; });
    })) << logs();

    // One probe has to raise two separate alerts: the reading of 140.5 volts breaks the range
    // rule, and the logged event sets off the event rule.
    pushed.withState([](sim::ProbeState& s) {
        s.readingVoltage = 1405;
        sim::logEvent(s, 17, 140, 75);  // VOLTAGE HIGH ALARM
        return 0;
    });
    silenced.setSilent(true);
    // The status stays empty here because the same list is checked twice, once for "firing" and
    // once for "resolved".
    const std::vector<Notice> expected = {
        {"", "KerrovaVoltageOutOfRange", pushedTarget, ""},
        {"", "KerrovaProbeDown", silencedTarget, ""},
        {"", "KerrovaAlarmEvent", pushedTarget, "VOLTAGE HIGH ALARM"},
    };
    auto all = [&](const char* status) {
        // The notice is taken by value, so filling in the status leaves the expected list as it
        // was.
        return std::all_of(expected.begin(), expected.end(), [&](Notice n) {
            n.status = status;
            return webhook.received(n);
        });
    };
    EXPECT_TRUE(within(90s, [&] { return all("firing"); })) << logs();

    // Putting the voltage back ends the range alert. The logged event cannot be taken back; its
    // alert ends when the shortened range no longer covers it.
    pushed.withState([](sim::ProbeState& s) {
        s.readingVoltage = 1204;
        return 0;
    });
    silenced.setSilent(false);
    EXPECT_TRUE(within(90s, [&] { return all("resolved"); })) << logs();

    // Nothing else, and nothing of the normal probe.
    std::set<Notice> distinct;
    for (const Notice& n : webhook.notices()) {
        distinct.insert(n);
        std::cout << "webhook: " << n.status << " " << n.alert << " instance=" << n.instance
                  << (n.event.empty() ? "" : " event=" + n.event) << "\n";
    }
    // Three alerts in two states make six distinct notices; repeated notifications have collapsed
    // in the set. One more would mean an alert that nobody provoked.
    EXPECT_EQ(distinct.size(), 2 * expected.size());
    for (const Notice& n : distinct) EXPECT_NE(n.instance, normalTarget) << n.alert;
}

// Two exporters behind one Prometheus, sharing one list of probes through the
// shipped example's hashmod relabelling: every probe is read by exactly one of
// them, and both take a share.
TEST(PrometheusEndToEnd, SeveralExportersShareTheProbesEachReadByOne) {
    const std::string prometheus = findOnPath("prometheus");
    REQUIRE_PROGRAM(prometheus, "prometheus");
    // The probes' ports differ from run to run, and so does the split. If the hash spreads them
    // evenly, the chance that one exporter gets none of 36 is about 1 in 2 to the power of 35.
    constexpr size_t kProbes = 36;
    sim::SimOptions options;
    options.initial.steadyReadings = true;
    ProbeFleet fleet(kProbes, options);
    TempDir dir;
    std::string list, probes = "- targets:\n";
    for (size_t i = 0; i < kProbes; ++i) {
        list += "127.0.0.1 " + std::to_string(fleet.port(i)) + "\n";
        probes += "    - " + fleet.target(i) + "\n";
    }
    writeFile(dir.file("Connect.txt"), list);
    writeFile(dir.file("kerrova-probes.yml"), probes);

    std::vector<std::unique_ptr<ChildProcess>> exporters;
    std::vector<uint16_t> ports;
    for (int e = 0; e < 2; ++e) {
        // Both exporters get the full list, so neither is limited to a share by its own settings;
        // the split has to come from Prometheus's relabelling.
        exporters.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{exporterProgram(), "--listen", "127.0.0.1:0", "--device-list",
                                     dir.file("Connect.txt")}));
        const std::string line = exporters.back()->readLine();
        ASSERT_EQ(line.rfind("http 127.0.0.1 ", 0), 0u) << line;
        ports.push_back(static_cast<uint16_t>(std::stoi(line.substr(15))));
    }
    const std::string example =
        kSourceDir + "/packaging/prometheus/prometheus-several-exporters.yml";
    std::string config = readFile(example);
    for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"192.168.1.10:9787", "127.0.0.1:" + std::to_string(ports[0])},
             {"192.168.1.11:9787", "127.0.0.1:" + std::to_string(ports[1])},
             {"scrape_interval: 15s", "scrape_interval: 1s"},
             {"scrape_timeout: 10s", "scrape_timeout: 1s"},
             {"evaluation_interval: 15s", "evaluation_interval: 1s"}}) {
        // Stops the test when the shipped example is reworded. A replacement that silently missed
        // would leave Prometheus scraping the example's addresses or running at its slow
        // intervals.
        ASSERT_NE(config.find(from), std::string::npos) << from << " is not in " << example;
        // Replaces each occurrence, searching from the start again after every change. This ends
        // because no replacement contains the text it replaces: "scrape_interval: 1s" does not
        // contain "scrape_interval: 15s".
        for (size_t at; (at = config.find(from)) != std::string::npos;)
            config.replace(at, from.size(), to);
    }
    writeFile(dir.file("prometheus.yml"), config);
    writeFile(dir.file("kerrova-rules.yml"),
              readFile(kSourceDir + "/packaging/prometheus/kerrova-rules.yml"));
    const uint16_t port = freeLoopbackPort();
    ChildProcess server({"/bin/sh", "-c",
                         "exec " + prometheus + " --config.file=" + dir.file("prometheus.yml") +
                             " --storage.tsdb.path=" + dir.file("data") +
                             " --web.listen-address=127.0.0.1:" + std::to_string(port) + " 2>" +
                             dir.file("prometheus.log")});

    // Every probe scraped at least twice, by as many exporters as read it.
    std::map<std::string, std::string> readers;
    const bool scraped = within(60s, [&] {
        // The minimum is taken over the series of one probe, so the slowest reader decides whether
        // it has been scraped twice.
        auto scrapes = query(port, "min by (instance) (count_over_time(kerrova_up[5m]))");
        // Counts series per probe: one for each exporter that has read it within the last five
        // minutes, so a probe read by both would give 2. The map lives outside the lambda because
        // the checks below use the result of the last poll.
        readers = query(port, "count by (instance) (count_over_time(kerrova_up[5m]))");
        return scrapes.size() == kProbes &&
               std::all_of(scrapes.begin(), scrapes.end(),
                           [](const auto& s) { return std::stoi(s.second) >= 2; });
    });
    ASSERT_TRUE(scraped) << readFile(dir.file("prometheus.log"));
    // A probe missing from the map gives empty text, which fails the comparison just as a second
    // reader does.
    for (size_t i = 0; i < kProbes; ++i)
        EXPECT_EQ(readers[fleet.target(i)], "1") << fleet.target(i);
    const auto up = query(port, "kerrova_up");
    EXPECT_EQ(up.size(), kProbes);
    for (const auto& [instance, value] : up) EXPECT_EQ(value, "1") << instance;

    // Each exporter knows only its share, and the shares add up to the list.
    size_t known = 0;
    for (uint16_t exporterPort : ports) {
        const std::string metrics = httpGet(exporterPort, "/metrics").body;
        const int targets = std::stoi(sampleValue(metrics, "kerrova_exporter_targets"));
        EXPECT_GT(targets, 0) << "an exporter with no probe";
        known += static_cast<size_t>(targets);
        std::cout << "exporter 127.0.0.1:" << exporterPort << ": targets=" << targets
                  << " scrapes=" << sampleValue(metrics, "kerrova_exporter_scrapes_total")
                  << " failures=" << sampleValue(metrics, "kerrova_exporter_scrape_failures_total")
                  << "\n";
    }
    // With 20 probes at one exporter and 16 at the other the sum is 36; a probe read by both would
    // be counted twice and push it higher.
    EXPECT_EQ(known, kProbes);
}

struct TargetState {
    std::string health;  // up, down or unknown
    std::string lastError;
};

// Prometheus's own view of its targets, by job, from its HTTP API.
std::map<std::string, TargetState> targetsByJob(uint16_t port) {
    // Stays empty until Prometheus answers with JSON, and the polling callers then see an empty
    // health, which matches neither "up" nor "down". Results are keyed by job, so a job should
    // have a single target here.
    std::map<std::string, TargetState> states;
    HttpResponse r = httpGet(port, "/api/v1/targets");
    auto json = nlohmann::json::parse(r.body, nullptr, false);
    if (r.status != 200 || json.is_discarded()) return states;
    for (const auto& target : json["data"]["activeTargets"])
        states[target["labels"].value("job", "")] = {target.value("health", ""),
                                                     target.value("lastError", "")};
    return states;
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
    REQUIRE_PROGRAM(prometheus, "prometheus");

    sim::SimOptions options;
    options.initial.steadyReadings = true;
    options.initial.readingVoltage = 1203;
    sim::ProbeSimulator probe(options);
    sim::UdpProbeServer probeServer(probe);
    ASSERT_TRUE(probeServer.start(0));
    const std::string target = "127.0.0.1:" + std::to_string(probeServer.port());

    TlsFiles tls;
    // The files are named relative to this one. The key under basic_auth_users is the user name
    // that the jobs below log in with.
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
    // The "https" at the start shows that the web configuration took effect. This prefix is one
    // character longer than the plain one, so the port starts at 16.
    ASSERT_EQ(listening.rfind("https 127.0.0.1 ", 0), 0u) << listening;
    const std::string address = "127.0.0.1:" + listening.substr(16);

    // Here the exporter is the scrape target and the probe a fixed URL parameter, with no
    // relabelling. Both jobs therefore share one address, and the queries below have to tell them
    // apart by job instead of instance.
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
    writeFile(dir.file("prometheus.yml"),
              "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n" +
                  job("good", "scrape-secret") + job("wrong-password", "guess"));
    const uint16_t port = freeLoopbackPort();
    ChildProcess server({"/bin/sh", "-c",
                         "exec " + prometheus + " --config.file=" + dir.file("prometheus.yml") +
                             " --storage.tsdb.path=" + dir.file("data") +
                             " --web.listen-address=127.0.0.1:" + std::to_string(port) + " 2>" +
                             dir.file("prometheus.log")});

    std::map<std::string, TargetState> states;
    // The wait asks for both outcomes in the same poll, since a target is neither up nor down
    // before its first scrape. The map is kept outside for the checks that follow.
    ASSERT_TRUE(eventually([&] {
        states = targetsByJob(port);
        return states["good"].health == "up" && states["wrong-password"].health == "down";
    })) << readFile(dir.file("prometheus.log"));
    show("started", states);
    EXPECT_NE(states["wrong-password"].lastError.find("401"), std::string::npos)
        << states["wrong-password"].lastError;
    // Comparing the whole map also shows that the refused job stored nothing: its 401 page brings
    // no kerrova_up series, not even one with the value 0.
    EXPECT_EQ(query(port, "kerrova_up", "job"),
              (std::map<std::string, std::string>{{"good", "1"}}));
    EXPECT_EQ(query(port, "kerrova_voltage_volts", "job"),
              (std::map<std::string, std::string>{{"good", "120.3"}}));

    // A certificate from a CA Prometheus does not trust, put in place on disk: its
    // next connection gets it, and refuses it.
    tls.make("impostor", "impostor", "stranger-ca", true);
    tls.replace("server", "impostor");
    ASSERT_TRUE(eventually([&] {
        states = targetsByJob(port);
        // Prometheus's certificate errors begin with "x509", which tells a refused certificate
        // from an exporter that is merely unreachable.
        return states["good"].health == "down" &&
               states["good"].lastError.find("x509") != std::string::npos;
    })) << states["good"].lastError;
    show("impostor certificate in place", states);

    // A good certificate again, another than the first: scraped again.
    tls.make("server-2", "server-2", "ca", true);
    tls.replace("server", "server-2");
    ASSERT_TRUE(eventually([&] {
        states = targetsByJob(port);
        // Health alone could be a leftover from before the swap in another order of steps; the
        // empty error shows that the latest scrape went through.
        return states["good"].health == "up" && states["good"].lastError.empty();
    })) << states["good"].lastError;
    show("rotated certificate in place", states);
    // Prometheus would be just as content with the first certificate, so a direct request checks
    // which one is being served.
    EXPECT_EQ(httpsGet(std::stoi(listening.substr(16)), "/",
                       {tls.pem("ca"), tls.pem("client"), tls.key("client")})
                  .peerName,
              "server-2");
    // The same process has served all three certificates, and it still has to end with exit code 0
    // on SIGTERM.
    EXPECT_EQ(exporter.stop(SIGTERM), 0);
}

}  // namespace
