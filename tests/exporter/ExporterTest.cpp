#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "Exporter.h"
#include "ExporterTestSupport.h"
#include "MetricsText.h"
#include "SimLog.h"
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
        const auto started = std::chrono::steady_clock::now();
        HttpReply reply = e.scrape(c.timeout);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(sampleValue(reply.body, "kerrova_up"), "0") << reply.body;
        EXPECT_LT(took.count(), std::stod(c.timeout));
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
    std::chrono::duration<double> took[2];
    std::string up[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
            const auto started = std::chrono::steady_clock::now();
            up[i] = sampleValue(e.scrape("1").body, "kerrova_up");
            took[i] = std::chrono::steady_clock::now() - started;
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(up[i], "0");
        EXPECT_LT(took[i].count(), 1.0);
    }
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
