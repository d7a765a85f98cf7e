#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "Exporter.h"
#include "ExporterTestSupport.h"
#include "MetricsText.h"
#include "SimLog.h"
#include "protocol/ProbeProtocol.h"
#include "support/ScriptedPeer.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;
using namespace std::chrono_literals;

namespace {

std::string targetOf(const sim::UdpProbeServer& server) {
    return "127.0.0.1:" + std::to_string(server.port());
}

sim::SimOptions steady() {
    sim::SimOptions options;
    options.initial.steadyReadings = true;
    return options;
}

// A simulator on its own port, reached through an exporter that may scrape it.
struct ExporterOnSimulator {
    explicit ExporterOnSimulator(sim::SimOptions options = steady(), bool events = false)
        : simulator(std::move(options)), server(simulator) {
        if (!server.start(0)) throw std::runtime_error("simulator did not start");
        AllowedTargets allowed;
        std::string error;
        allowed.add(targetOf(server), error);
        exporter = std::make_unique<Exporter>(std::move(allowed), events);
    }
    HttpReply scrape(const std::string& timeout = "") {
        return exporter->probe(targetOf(server), timeout, "");
    }
    sim::ProbeSimulator simulator;
    sim::UdpProbeServer server;
    std::unique_ptr<Exporter> exporter;
};

// The most requests a scrape with this time-out can send to a probe that is silent
// (delayMs 0: each request waits a whole answer time-out) or answers after delayMs:
// one per wait that fits, plus the one cut short by the deadline.
long requestsWithin(const std::string& timeout, int delayMs) {
    const double waitSeconds = (delayMs > 0 ? delayMs : ProbeProtocol::kDefaultTimeoutMs) / 1000.0;
    return static_cast<long>(std::stod(timeout) / waitSeconds) + 1;
}

// What promtool says of a page; empty when it passes or promtool is not installed.
std::string promtoolFaults(const std::string& metrics) {
    const std::string promtool = findOnPath("promtool");
    if (promtool.empty()) return {};
    TempDir dir;
    writeFile(dir.file("page"), metrics);
    CommandResult r = runCommand(promtool + " check metrics < " + dir.file("page"));
    return r.exitCode == 0 ? std::string() : r.out + r.err;
}

TEST(ProbeMetrics, TextForEachModelAndSensor) {
    struct Case {
        const char* name;
        sim::SimModel model;
        int64_t internal, external;
        std::map<std::string, std::string> expected;  // series -> value; "" for absent
    };
    const Case cases[] = {
        {"net probe with an external sensor",
         sim::SimModel::Net,
         77,
         50,
         {{"kerrova_up", "1"},
          {"kerrova_probe_info{serial=\"4711\",firmware=\"3.07\",location=\"Hall \\\"B\\\"\","
           "model=\"net\"}",
           "1"},
          {"kerrova_voltage_volts", "120.4"},
          {"kerrova_frequency_hertz", "60"},
          {"kerrova_temperature_celsius{sensor=\"internal\"}", "25"},
          {"kerrova_temperature_celsius{sensor=\"external\"}", "10"},
          {"kerrova_alarm_high{measure=\"voltage\"}", "132"},
          {"kerrova_alarm_low{measure=\"frequency\"}", "59"},
          {"kerrova_alarm_high{measure=\"temperature\"}", "37.77777777777778"},
          {"kerrova_alarm_high{measure=\"external_temperature\"}", "32.22222222222222"},
          {"kerrova_alarm_enabled{measure=\"external_temperature\"}", "0"},
          {"kerrova_logging_suspended", "0"}}},
        {"net probe without an external sensor",
         sim::SimModel::Net,
         32,
         65535,
         {{"kerrova_up", "1"},
          {"kerrova_temperature_celsius{sensor=\"internal\"}", "0"},
          {"kerrova_temperature_celsius{sensor=\"external\"}", ""},
          {"kerrova_alarm_high{measure=\"external_temperature\"}", ""},
          {"kerrova_alarm_enabled{measure=\"voltage\"}", "1"}}},
        {"original probe",
         sim::SimModel::Original,
         140,
         72,
         {{"kerrova_up", "1"},
          {"kerrova_probe_info{serial=\"4711\",firmware=\"3.07\",location=\"Hall \\\"B\\\"\","
           "model=\"original\"}",
           "1"},
          {"kerrova_temperature_celsius{sensor=\"internal\"}", "60"},
          {"kerrova_temperature_celsius{sensor=\"external\"}", ""},
          {"kerrova_alarm_high{measure=\"external_temperature\"}", ""}}},
        {"original probe without a temperature reading",
         sim::SimModel::Original,
         255,
         72,
         {{"kerrova_up", "1"}, {"kerrova_temperature_celsius{sensor=\"internal\"}", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimOptions options = steady();
        options.initial.model = c.model;
        options.initial.serialNumber = 4711;
        options.initial.location = "Hall \"B\"";
        options.initial.readingTemperature = c.internal;
        options.initial.readingExternal = c.external;
        sim::ProbeSimulator simulator(options);
        sim::UdpProbeServer server(simulator);
        ASSERT_TRUE(server.start(0));
        // A network link cannot tell the models apart, so the device is told.
        ProbeModel model = c.model == sim::SimModel::Net ? ProbeModel::Net : ProbeModel::Original;
        ProbeTarget target(createNetworkDevice(model, kLoopback, server.port()));
        const std::string text =
            target.scrape(ProbeTarget::Clock::now() + 10s, false).metricsText();
        for (const auto& [series, value] : c.expected)
            EXPECT_EQ(sampleValue(text, series), value) << series << "\n" << text;
        EXPECT_EQ(promtoolFaults(text), "");
    }
}

TEST(ProbeMetrics, EveryFamilyHasHelpAndTypeBeforeItsSamples) {
    ExporterOnSimulator e;
    HttpReply reply = e.scrape();
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "text/plain; version=0.0.4; charset=utf-8");
    std::stringstream lines(reply.body);
    std::string line, help, type;
    while (std::getline(lines, line)) {
        if (line.rfind("# HELP ", 0) == 0) {
            help = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_GT(line.size(), 8 + help.size()) << "empty help: " << line;
        } else if (line.rfind("# TYPE ", 0) == 0) {
            type = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_EQ(type, help);
        } else {
            const std::string name = line.substr(0, line.find_first_of("{ "));
            EXPECT_EQ(name, type) << line;
        }
    }
    EXPECT_EQ(promtoolFaults(reply.body), "");
}

TEST(ProbeMetrics, LabelValuesAreEscapedUtf8) {
    EXPECT_EQ(MetricsText::labelValue("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
    EXPECT_EQ(MetricsText::labelValue("Caf\xE9"), "Caf\xC3\xA9");
    EXPECT_EQ(MetricsText::number(120.4), "120.4");
    EXPECT_EQ(MetricsText::number(-0.5), "-0.5");
}

TEST(Exporter, TargetsNotAllowedAreRefusedWithoutAFrame) {
    ExporterOnSimulator allowed;
    sim::ProbeSimulator other(steady());
    sim::UdpProbeServer otherServer(other);
    ASSERT_TRUE(otherServer.start(0));
    struct Case {
        std::string target;
        int status;
    };
    const Case cases[] = {
        {targetOf(otherServer), 403},
        {"127.0.0.2:" + std::to_string(allowed.server.port()), 403},
        {"usb", 403},
        {"serial:/dev/ttyS0", 403},
        {"localhost:2300", 400},
        {"127.0.0.1:0", 400},
        {"", 400},
    };
    for (const Case& c : cases) {
        HttpReply reply = allowed.exporter->probe(c.target, "", "");
        EXPECT_EQ(reply.status, c.status) << c.target << ": " << reply.body;
        EXPECT_EQ(reply.body.find("kerrova_up"), std::string::npos) << c.target;
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(other.requestCount(), 0);
    EXPECT_EQ(allowed.simulator.requestCount(), 0);

    HttpReply own = allowed.exporter->metrics();
    EXPECT_EQ(sampleValue(own.body, "kerrova_exporter_refused_targets_total"), "4");
    EXPECT_EQ(sampleValue(own.body, "kerrova_exporter_targets"), "0");
}

TEST(Exporter, AnyNetworkTargetButLocalDevicesOnlyWhenListed) {
    sim::ProbeSimulator simulator(steady());
    sim::UdpProbeServer server(simulator);
    ASSERT_TRUE(server.start(0));
    AllowedTargets allowed;
    allowed.allowAnyNetworkTarget();
    Exporter exporter(std::move(allowed), false);
    HttpReply reply = exporter.probe(targetOf(server), "", "");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(sampleValue(reply.body, "kerrova_up"), "1");
    EXPECT_EQ(exporter.probe("usb", "", "").status, 403);
    EXPECT_EQ(exporter.probe("serial:/dev/ttyUSB0", "", "").status, 403);
}

TEST(Exporter, TargetSpellingsOfOneProbeShareItsDevice) {
    std::string a, b, error;
    ASSERT_TRUE(canonicalTarget("10.0.0.7", a, error));
    ASSERT_TRUE(canonicalTarget("10.0.0.7:2300", b, error));
    EXPECT_EQ(a, "10.0.0.7:2300");
    EXPECT_EQ(a, b);
    TempDir dir;
    writeFile(dir.file("Connect.txt"), "10.0.0.7 2300 (00012345)\nUSB (00000042)\n");
    AllowedTargets allowed;
    ASSERT_TRUE(allowed.addDeviceList(dir.file("Connect.txt"), error));
    EXPECT_TRUE(allowed.allows("10.0.0.7:2300"));
    EXPECT_TRUE(allowed.allows("usb"));
    EXPECT_FALSE(allowed.allows("10.0.0.7:2301"));
    EXPECT_FALSE(allowed.addDeviceList(dir.file("missing.txt"), error));
}

size_t openDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A loopback address where no probe listens: its scrapes fail at once.
std::string deadTarget(int i) {
    return "127.77." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250) + ":2300";
}

// Scrapes of dead probes, each given time for one request, several at once.
void scrapeDeadProbes(Exporter& exporter, int first, int count) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&exporter, first, count, t] {
            for (int i = first + t; i < first + count; i += kThreads)
                exporter.probe(deadTarget(i), "0.01", "");
        });
    for (std::thread& thread : threads) thread.join();
}

TEST(Exporter, KnowsAtMostItsCapOfProbesAndForgetsTheLeastRecentlyUsedWithItsLink) {
    sim::ProbeSimulator simulatorA(steady()), simulatorB(steady());
    sim::UdpProbeServer serverA(simulatorA), serverB(simulatorB);
    ASSERT_TRUE(serverA.start(0));
    ASSERT_TRUE(serverB.start(0));
    AllowedTargets allowed;
    allowed.allowAnyNetworkTarget();
    Exporter exporter(std::move(allowed), false);
    const std::string a = targetOf(serverA), b = targetOf(serverB);
    const int cap = static_cast<int>(Exporter::kMaxTargets);

    // Two live probes, whose links stay open, then dead ones (whose links close
    // after each failed scrape) until the map is full.
    ASSERT_EQ(sampleValue(exporter.probe(a, "1", "").body, "kerrova_up"), "1");
    ASSERT_EQ(sampleValue(exporter.probe(b, "1", "").body, "kerrova_up"), "1");
    const size_t descriptors = openDescriptors();
    scrapeDeadProbes(exporter, 0, cap - 2);
    ASSERT_EQ(exporter.targetCount(), Exporter::kMaxTargets);
    EXPECT_TRUE(exporter.knowsTarget(a));
    EXPECT_TRUE(exporter.knowsTarget(b));
    EXPECT_EQ(openDescriptors(), descriptors);

    // A is used again; the next new probe forgets B, the one used longest ago, and
    // closes its link.
    ASSERT_EQ(sampleValue(exporter.probe(a, "1", "").body, "kerrova_up"), "1");
    exporter.probe(deadTarget(cap - 2), "0.01", "");
    EXPECT_EQ(exporter.targetCount(), Exporter::kMaxTargets);
    EXPECT_FALSE(exporter.knowsTarget(b));
    EXPECT_TRUE(exporter.knowsTarget(a));
    EXPECT_EQ(openDescriptors(), descriptors - 1);

    // Then the oldest dead ones go, never more than the cap staying known.
    for (int next = cap - 1; next < cap + 100; ++next) {
        exporter.probe(deadTarget(next), "0.01", "");
        ASSERT_EQ(exporter.targetCount(), Exporter::kMaxTargets);
    }
    EXPECT_TRUE(exporter.knowsTarget(a));
    EXPECT_TRUE(exporter.knowsTarget(deadTarget(cap + 99)));
    EXPECT_EQ(sampleValue(exporter.metrics().body, "kerrova_exporter_targets"),
              std::to_string(cap));

    // A forgotten probe asked again is a new one, and answers.
    HttpReply reply = exporter.probe(b, "1", "");
    EXPECT_EQ(sampleValue(reply.body, "kerrova_up"), "1") << reply.body;
    EXPECT_TRUE(exporter.knowsTarget(a));
    EXPECT_EQ(openDescriptors(), descriptors);
}

// A scrape still running on a probe that is forgotten meanwhile ends normally.
TEST(Exporter, ForgettingAProbeWhileItIsScrapedLetsTheScrapeEnd) {
    sim::SimOptions options = steady();
    options.faults.delayMs = 40;
    sim::ProbeSimulator simulator(options);
    sim::UdpProbeServer server(simulator);
    ASSERT_TRUE(server.start(0));
    AllowedTargets allowed;
    allowed.allowAnyNetworkTarget();
    Exporter exporter(std::move(allowed), false);
    const std::string slow = targetOf(server);
    HttpReply reply;
    std::thread scrape([&] { reply = exporter.probe(slow, "30", ""); });
    while (!exporter.knowsTarget(slow)) std::this_thread::sleep_for(1ms);
    scrapeDeadProbes(exporter, 0, static_cast<int>(Exporter::kMaxTargets));
    EXPECT_FALSE(exporter.knowsTarget(slow));
    scrape.join();
    EXPECT_EQ(sampleValue(reply.body, "kerrova_up"), "1") << reply.body;
}

// Prometheus's time-out, as it sends it, and how the probe misbehaves.
struct SlowCase {
    const char* name;
    int delayMs;
    bool silent;
    const char* timeout;
};

TEST(Exporter, SilentOrSlowProbeIsDownWithinTheScrapeTimeout) {
    // A full scrape of a probe answering after 150 ms takes a dozen exchanges, ~2 s.
    const SlowCase cases[] = {
        {"silent", 0, true, "0.5"},
        {"silent, short time-out", 0, true, "0.1"},
        {"slow", 150, false, "1"},
        {"slow, time-out below one answer", 150, false, "0.1"},
    };
    for (const SlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimOptions options = steady();
        options.faults.delayMs = c.delayMs;
        options.faults.silent = c.silent;
        ExporterOnSimulator e(options);
        HttpReply reply = e.scrape(c.timeout);
        EXPECT_EQ(sampleValue(reply.body, "kerrova_up"), "0") << reply.body;
        // Counted, not timed: each request waits out a whole answer time-out (silent)
        // or the answer's delay (slow), so a scrape that keeps to its time-out sends
        // no more requests than fit into it, however busy the machine is.
        EXPECT_LE(e.simulator.requestCount(), requestsWithin(c.timeout, c.delayMs));
        EXPECT_EQ(promtoolFaults(reply.body), "");
    }
}

TEST(Exporter, SlowProbeAnswersWhenTheTimeoutAllowsAndAfterACutScrape) {
    sim::SimOptions options = steady();
    options.faults.delayMs = 60;
    ExporterOnSimulator e(options);
    EXPECT_EQ(sampleValue(e.scrape("0.2").body, "kerrova_up"), "0");
    // The late answers of the cut scrape are still on their way: they must not
    // confuse the next one.
    HttpReply reply = e.scrape("30");
    EXPECT_EQ(sampleValue(reply.body, "kerrova_up"), "1") << reply.body;
    EXPECT_EQ(sampleValue(reply.body, "kerrova_voltage_volts"), "120.4");
}

TEST(Exporter, ScrapesOfOneProbeWaitForEachOtherOnlyUntilTheirTimeout) {
    sim::SimOptions options = steady();
    options.faults.delayMs = 150;
    ExporterOnSimulator e(options);
    std::string up[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] { up[i] = sampleValue(e.scrape("1").body, "kerrova_up"); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(up[i], "0");
    // Both scrapes together sent no more than one time-out's worth of requests: the
    // second waited for the first only until its own time-out, then gave up.
    EXPECT_LE(e.simulator.requestCount(), 2 * requestsWithin("1", options.faults.delayMs));
}

TEST(Exporter, DeadlineKeepsAMarginForTheAnswer) {
    const auto now = Exporter::Clock::now();
    auto seconds = [&](const std::string& header) {
        return std::chrono::duration<double>(Exporter::deadlineFor(header, now) - now).count();
    };
    EXPECT_NEAR(seconds("10"), 9.5, 1e-6);
    EXPECT_NEAR(seconds("1"), 0.9, 1e-6);
    EXPECT_NEAR(seconds("0.1"), 0.09, 1e-6);
    for (const char* bad : {"", "x", "-1", "0", "nan", "2s"})
        EXPECT_NEAR(seconds(bad), 9.5, 1e-6) << bad;
}

TEST(Exporter, HugeScrapeTimeoutIsCutBeforeItBecomesADuration) {
    const auto now = Exporter::Clock::now();
    const double longest = Exporter::kMaxScrapeTimeoutSeconds - Exporter::kMaxReplyMarginSeconds;
    for (const char* huge : {"3601", "1e10", "9.3e9", "1e300", "1.7e308", "inf"}) {
        const auto deadline = Exporter::deadlineFor(huge, now);
        ASSERT_GT(deadline, now) << huge;
        EXPECT_NEAR(std::chrono::duration<double>(deadline - now).count(),
                    std::string(huge) == "inf" ? 9.5 : longest, 1e-6)
            << huge;
    }
}

// The probe behind a relay that can also send what no probe would: strays from
// its address, from its own port and from another one.
struct ExporterOnRelay {
    ExporterOnRelay(std::function<bool()> answerFromOtherPort = {})
        : simulator(steady()), server(simulator) {
        if (!server.start(0)) throw std::runtime_error("simulator did not start");
        peer = std::make_unique<ScriptedPeer>(relayTo(server.port(), answerFromOtherPort));
        target = "127.0.0.1:" + std::to_string(peer->port());
        AllowedTargets allowed;
        std::string error;
        allowed.add(target, error);
        exporter = std::make_unique<Exporter>(std::move(allowed), false);
    }
    std::string up() { return sampleValue(exporter->probe(target, "5", "").body, "kerrova_up"); }
    sim::ProbeSimulator simulator;
    sim::UdpProbeServer server;
    std::unique_ptr<ScriptedPeer> peer;
    std::string target;
    std::unique_ptr<Exporter> exporter;
};

TEST(Exporter, StrayDatagramsDoNotTakeTheProbeDown) {
    struct Case {
        const char* what;
        Bytes stray;
        bool fromOtherPort;
    };
    const Case cases[] = {
        {"200 bytes", Bytes(200, 0x41), false},
        {"200 bytes from another port", Bytes(200, 0x41), true},
        {"a frame from another port", frameBytes(12, 9, {1, 2, 3}), true},
        {"2 bytes", Bytes{12, 9}, false},
    };
    for (const Case& c : cases) {
        ExporterOnRelay r;
        ASSERT_EQ(r.up(), "1") << c.what;
        r.peer->sendUnasked(c.stray, c.fromOtherPort);
        EXPECT_EQ(r.up(), "1") << c.what;
        EXPECT_EQ(r.up(), "1") << c.what;
    }
}

TEST(Exporter, ProbeThatAnsweredOnceFromAnotherPortIsBackByTheNextScrape) {
    std::atomic<int> answers{0};
    ExporterOnRelay r([&] { return answers++ == 0; });
    r.peer->silenceOtherPort();
    // The first scrape's sends follow the answer to a port that says no more.
    EXPECT_EQ(r.up(), "0");
    EXPECT_EQ(r.up(), "1");
    EXPECT_EQ(r.up(), "1");
}

// A two-byte answer is no answer: the probe is down, not up with zero readings.
TEST(Exporter, ShortAnswersAreNoAnswers) {
    ScriptedPeer peer([](const Bytes& request) -> std::vector<Reply> {
        return {{Bytes{request[0], request[1]}}};
    });
    const std::string target = "127.0.0.1:" + std::to_string(peer.port());
    AllowedTargets allowed;
    std::string error;
    allowed.add(target, error);
    Exporter exporter(std::move(allowed), false);
    HttpReply reply = exporter.probe(target, "1", "");
    EXPECT_EQ(sampleValue(reply.body, "kerrova_up"), "0") << reply.body;
    EXPECT_EQ(sampleValue(reply.body, "kerrova_voltage_volts"), "") << reply.body;
}

// Events counted by the exporter, by event text.
std::string eventCount(const HttpReply& reply, const char* event) {
    return sampleValue(reply.body, std::string("kerrova_events_total{event=\"") + event + "\"}");
}

void logEvent(sim::ProbeSimulator& simulator, uint16_t code, uint16_t value) {
    simulator.withState([&](sim::ProbeState& s) {
        sim::logEvent(s, code, value, 75);
        return 0;
    });
}

TEST(Exporter, CountsOnlyEventsLoggedAfterCountingBegan) {
    ExporterOnSimulator e(steady(), true);
    logEvent(e.simulator, 17, 133);  // already in the log when counting begins
    HttpReply first = e.scrape();
    EXPECT_EQ(eventCount(first, "VOLTAGE HIGH ALARM"), "0") << first.body;
    EXPECT_EQ(eventCount(first, "POWER OFF"), "0");

    logEvent(e.simulator, 17, 134);
    logEvent(e.simulator, 17, 135);
    logEvent(e.simulator, 255, 119);
    HttpReply second = e.scrape();
    EXPECT_EQ(eventCount(second, "VOLTAGE HIGH ALARM"), "2") << second.body;
    EXPECT_EQ(eventCount(second, "DIGITAL INPUT 1 LOG"), "1");
    EXPECT_EQ(promtoolFaults(second.body), "");

    // Without new events a scrape reads one record, the end of the log.
    const long before = e.simulator.requestCount();
    HttpReply third = e.scrape();
    EXPECT_EQ(eventCount(third, "VOLTAGE HIGH ALARM"), "2");
    const long readingScrape = 9;  // readings, external, four limits, location in 3 pieces
    EXPECT_LE(e.simulator.requestCount() - before, readingScrape + 1);
}

TEST(Exporter, EventsDuringAnOutageAreCountedOnceAfterReconnecting) {
    ExporterOnSimulator e(steady(), true);
    e.scrape();
    logEvent(e.simulator, 17, 133);
    EXPECT_EQ(eventCount(e.scrape(), "VOLTAGE HIGH ALARM"), "1");

    e.simulator.setSilent(true);
    EXPECT_EQ(sampleValue(e.scrape("0.5").body, "kerrova_up"), "0");
    logEvent(e.simulator, 66, 0);
    logEvent(e.simulator, 64, 0);
    e.simulator.setSilent(false);
    HttpReply back = e.scrape();
    EXPECT_EQ(sampleValue(back.body, "kerrova_up"), "1");
    EXPECT_EQ(eventCount(back, "VOLTAGE HIGH ALARM"), "1") << back.body;
    EXPECT_EQ(eventCount(back, "POWER OFF"), "1");
    EXPECT_EQ(eventCount(back, "POWER ON"), "1");

    // The log cleared while the probe could not be reached: all it holds is new.
    e.simulator.setSilent(true);
    e.scrape("0.5");
    e.simulator.withState([](sim::ProbeState& s) {
        s.log.clear();
        s.logCursor = 0;
        sim::logEvent(s, 80, 0, 75);
        sim::logEvent(s, 17, 140, 75);
        return 0;
    });
    e.simulator.setSilent(false);
    HttpReply cleared = e.scrape();
    EXPECT_EQ(eventCount(cleared, "LOG HAS BEEN CLEARED"), "1") << cleared.body;
    EXPECT_EQ(eventCount(cleared, "VOLTAGE HIGH ALARM"), "2");
}

std::unique_ptr<Exporter> anyNetworkTarget(bool events) {
    AllowedTargets allowed;
    allowed.allowAnyNetworkTarget();
    return std::make_unique<Exporter>(std::move(allowed), events);
}

// The cap forgets a probe while a slow scrape of it runs; a new scrape of the same
// probe meanwhile takes that target back: one link, one read position in the log,
// and the counts go on.
TEST(Exporter, AProbeForgottenUnderARunningScrapeKeepsItsOneLink) {
    ExporterOnSimulator e(steady(), true);
    e.exporter = anyNetworkTarget(true);
    const std::string a = targetOf(e.server);
    ASSERT_EQ(sampleValue(e.scrape().body, "kerrova_up"), "1");
    // Slow answers and a long log to read: the next scrape outlasts forgetting the
    // probe by far.
    constexpr int kEvents = 24;
    for (int i = 0; i < kEvents; ++i) logEvent(e.simulator, 17, static_cast<uint16_t>(133 + i));
    sim::Faults slow;
    slow.delayMs = ProbeProtocol::kDefaultTimeoutMs * 3 / 4;
    e.simulator.setFaults(slow);

    HttpReply first, second;
    const long before = e.simulator.requestCount();
    std::atomic<bool> firstDone{false};
    std::thread firstScrape([&] {
        first = e.scrape("30");
        firstDone = true;
    });
    while (e.simulator.requestCount() == before) std::this_thread::sleep_for(1ms);
    scrapeDeadProbes(*e.exporter, 0, static_cast<int>(Exporter::kMaxTargets));
    EXPECT_FALSE(e.exporter->knowsTarget(a));
    EXPECT_FALSE(firstDone) << "the scrape ended before the probe was forgotten";
    const size_t descriptors = openDescriptors();
    std::thread secondScrape([&] { second = e.scrape("30"); });
    size_t most = descriptors;
    while (!firstDone) {
        most = std::max(most, openDescriptors());
        std::this_thread::sleep_for(1ms);
    }
    firstScrape.join();
    secondScrape.join();
    EXPECT_EQ(most, descriptors) << "a second link was opened while the first scrape ran";
    EXPECT_TRUE(e.exporter->knowsTarget(a));
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(sampleValue(first.body, "kerrova_up"), "1") << first.body;
    EXPECT_EQ(sampleValue(second.body, "kerrova_up"), "1") << second.body;
    EXPECT_EQ(eventCount(first, "VOLTAGE HIGH ALARM"), std::to_string(kEvents)) << first.body;
    EXPECT_EQ(eventCount(second, "VOLTAGE HIGH ALARM"), std::to_string(kEvents)) << second.body;
}

// A probe forgotten while idle closes its link; scraped again soon after, its
// counts go on from where they were, with what it logged meanwhile counted once.
TEST(Exporter, EventCountsOutliveAForgottenProbe) {
    ExporterOnSimulator e(steady(), true);
    e.exporter = anyNetworkTarget(true);
    const std::string a = targetOf(e.server);
    e.scrape();
    logEvent(e.simulator, 17, 133);
    EXPECT_EQ(eventCount(e.scrape(), "VOLTAGE HIGH ALARM"), "1");
    const size_t descriptors = openDescriptors();
    scrapeDeadProbes(*e.exporter, 0, static_cast<int>(Exporter::kMaxTargets));
    ASSERT_FALSE(e.exporter->knowsTarget(a));
    EXPECT_EQ(openDescriptors(), descriptors - 1);
    logEvent(e.simulator, 17, 134);
    logEvent(e.simulator, 66, 0);
    HttpReply back = e.scrape();
    EXPECT_EQ(eventCount(back, "VOLTAGE HIGH ALARM"), "2") << back.body;
    EXPECT_EQ(eventCount(back, "POWER OFF"), "1");
    EXPECT_EQ(eventCount(e.scrape(), "VOLTAGE HIGH ALARM"), "2");
}

TEST(Exporter, EventTextsOfLogLines) {
    struct Case {
        const char* line;
        ProbeModel model;
        const char* event;
    };
    const Case cases[] = {
        {"03/15/2013 02:30:05 PM event=VOLTAGE HIGH ALARM 132Vac temperature=75F", ProbeModel::Net,
         "VOLTAGE HIGH ALARM"},
        {"03/15/2013 02:45:00 PM event=POWER ON", ProbeModel::Net, "POWER ON"},
        {"03/15/2013 02:45:00 PM event=DIGITAL INPUT 1 LOG 119Vac temperature=75F", ProbeModel::Net,
         "DIGITAL INPUT 1 LOG"},
        {"03/15/2013 02:45:00 PM event=DIGITAL INPUT LOG 119Vac temperature=75F",
         ProbeModel::Original, "DIGITAL INPUT LOG"},
        {"03/15/2013 02:45:00 PM event=unknown 01 02", ProbeModel::Net, "unknown"},
        {"Log buffer is full, some entries have been deleted", ProbeModel::Net, ""},
        {"Invalid timestamp  FF FF", ProbeModel::Net, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EventCounter::eventOf(c.line, c.model), c.event) << c.line;
}

}  // namespace
