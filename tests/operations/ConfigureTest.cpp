/*
 * Checks the settings sheet against a simulated probe: what reading it sends, what writing it back
 * sends, and how typed texts turn into probe values. In the tests with a fixture, readSettings
 * fills a ConfigureSettings, changeSetting may alter it, and writeSettings sends it and reports
 * what it left alone. The simulator's record of opcodes and its final state are the two witnesses.
 * Where a test judges the writes by themselves, lose() must come between reading and writing,
 * because it restarts that record. The last two tests swap the link: one for a serial line with a
 * trace, one for a link that reports its model on opening.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "link/UDPCommController.h"
#include "operations/ConfigureSettings.h"
#include "operations/OperationsFixture.h"
#include "operations/PendingViewRequest.h"
#include "support/PtySimulatorFixture.h"
#include "support/TraceFolder.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// The order matters as well as the content, since whole series are compared. The first seven
// without 76 are what the Original model is asked: 13, 16, 8, 18, 20, 22, 88.
const std::vector<int> kNetReads = {13, 16, 8,  18, 20, 22, 76, 88, 38, 40, 42,
                                    45, 47, 78, 49, 51, 53, 57, 71, 73, 59};
// Opcode 7 is absent because it goes out only when setTime is set. 200 and 201 close the series,
// also when some of the writes before them are left out.
const std::vector<int> kNetWrites = {17, 19, 21, 23, 89, 75, 39, 41, 43, 46,  48,
                                     79, 50, 52, 54, 56, 58, 72, 74, 60, 200, 201};

// The first list is taken by value, so appending to it leaves the shared constants as they are.
std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Keeps the order of the settings, so a comparison of keys also checks the order in which they are
// reported.
std::vector<std::string> keys(const std::vector<Setting>& settings) {
    std::vector<std::string> out;
    for (Setting s : settings) out.push_back(settingInfo(s).key);
    return out;
}

// A NET probe whose settings differ from every default and failure value.
sim::ProbeState distinctState() {
    sim::ProbeState s = OperationsFixture::steadyState(ProbeModel::Net);
    s.voltageHigh = 131, s.voltageLow = 107, s.voltageAlarm = 0;
    // Frequencies are kept in tenths of a hertz: 612 stands for 61.2 Hz.
    s.frequencyHigh = 612, s.frequencyLow = 588;
    // 101F is 38C, which reads back as 100F: a round trip through the text would
    // move it.
    s.temperatureHigh = 101, s.temperatureLow = 33, s.logVoltageNightly = 1;
    // Negative limits show whether the sign survives the way to the sheet and back.
    s.externalHigh = -3, s.externalLow = -20, s.externalAlarm = 1;
    s.inputPolarity = 1;
    s.emailAddress1 = "ops@example.org";
    // The line break inside the text has to come back unchanged too.
    s.emailBody = "Line one\r\nLine two";
    s.smtpServer = "mail.example.org";
    // This is 10.0.0.1. It must not be 0, or the tests could not see the address being overwritten
    // with 0 for a host name.
    s.smtpAddress = 0x0A000001;
    s.smtpPort = 587;
    s.emailUserName = "probe7";
    s.emailPassword = "s3cret!";
    s.emailOptions = 7;
    // The port is one off 2300, the value the sheet shows when the network read fails, so a
    // fallback written by mistake would be noticed.
    s.ipAddress = 0x0A010203, s.udpPort = 2301, s.dhcpEnabled = 1;
    return s;
}

// Nothing is changed on the sheet, yet the full write series runs; the probe must end up with the
// numbers it had, apart from the SMTP address, which is derived from the server text.
TEST(Configure, UnchangedSheetWritesBackExactlyWhatWasRead) {
    const sim::ProbeState before = distinctState();
    OperationsFixture f(ProbeModel::Net, before);
    ConfigureSettings s = readSettings(*f.device);
    EXPECT_TRUE(s.unread().empty());
    // The text is rounded to 38C, but the write further down must still send 101, so writing has
    // to use the stored number and not this text.
    EXPECT_EQ(settingText(s, Setting::TemperatureHigh, true), "38C");
    WriteReport report = writeSettings(*f.device, s);
    // The fixture's record starts after the connect and no lose() comes between, so it holds the
    // reads followed by the writes.
    EXPECT_EQ(f.series(), join(kNetReads, kNetWrites));
    EXPECT_TRUE(report.leftAlone.empty());
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(report.viewRequest, request::ReloadLog);
    f.state([&](sim::ProbeState& after) {
        EXPECT_EQ(after.temperatureHigh, 101);
        EXPECT_EQ(after.temperatureLow, 33);
        EXPECT_EQ(after.externalLow, -20);
        EXPECT_EQ(after.frequencyHigh, 612);
        EXPECT_EQ(after.voltageAlarm, 0);
        EXPECT_EQ(after.inputPolarity, 1);
        EXPECT_EQ(after.emailBody, before.emailBody);
        EXPECT_EQ(after.emailPassword, before.emailPassword);
        EXPECT_EQ(after.emailUserName, before.emailUserName);
        EXPECT_EQ(after.emailOptions, 7);
        EXPECT_EQ(after.smtpPort, 587);
        // A host name is no address: the probe is told 0.
        EXPECT_EQ(after.smtpAddress, 0);
        EXPECT_EQ(after.udpPort, 2301);
        EXPECT_EQ(after.dhcpEnabled, 1);
    });
}

TEST(Configure, OriginalModelHasTwoPagesAndNoExternalLimits) {
    // The state passed by default is made for Net, but the fixture sets the simulator's model from
    // this argument.
    OperationsFixture f(ProbeModel::Original);
    ConfigureSettings s = readSettings(*f.device);
    EXPECT_EQ(settingText(s, Setting::ExternalHigh, false), "N/A");
    EXPECT_FALSE(s.applies(Setting::NetworkAddress));
    // Puts opcode 7 into the series. Without external limits to send, it comes directly after 89.
    s.setTime = true;
    writeSettings(*f.device, s);
    EXPECT_EQ(f.series(),
              (std::vector<int>{13, 16, 8, 18, 20, 22, 88, 17, 19, 21, 23, 89, 7, 200, 201}));
    std::string error;
    EXPECT_FALSE(changeSetting(s, Setting::EmailAddress1, "a@b", false, error));
}

TEST(Configure, SetTimeFollowsTheExternalLimits) {
    OperationsFixture f;
    ConfigureSettings s = readSettings(*f.device);
    s.setTime = true;
    // Restarts the record, so that the series below holds writes alone.
    f.lose();
    writeSettings(*f.device, s);
    std::vector<int> writes = kNetWrites;
    // Index 6 lies just behind 75, the write of the external limits, and before 39, the first of
    // the network writes.
    writes.insert(writes.begin() + 6, 7);
    EXPECT_EQ(f.series(), writes);
}

// A setting whose read failed or was skipped keeps its value on the probe; the
// rest of the series runs.
TEST(Configure, UnreadSettingsAreLeftAlone) {
    // One failed read and its consequences: the settings reported as unread, in order, and the
    // write opcodes that must not be sent.
    struct Case {
        std::set<uint8_t> lost;
        std::vector<std::string> leftAlone;
        std::vector<int> missing;  // left out of the write series
    };
    // A lost read can take later reads of its group with it. With 38 lost, network.dns is unread
    // although 42 would have been answered, so 39, 41 and 43 all drop out. With 42 lost, only 43
    // does. The same holds for the mail reads: 73 lost withholds 74 and 60, while the user name
    // before it is still written with 72.
    const Case cases[] = {
        {{18}, {"voltage.high", "voltage.low", "voltage.alarm"}, {19}},
        {{88}, {"input_normally_closed"}, {89}},
        {{38},
         {"network.enabled", "network.dhcp", "network.address", "network.netmask",
          "network.gateway", "network.dns", "network.port"},
         {39, 41, 43}},
        {{42}, {"network.dns"}, {43}},
        {{53},
         {"email.smtp_server", "email.smtp_port", "email.username", "email.password",
          "email.authentication", "email.include_location", "email.include_measurements"},
         {54, 56, 58, 72, 74, 60}},
        {{73},
         {"email.password", "email.authentication", "email.include_location",
          "email.include_measurements"},
         {74, 60}},
    };
    for (const Case& c : cases) {
        OperationsFixture f(ProbeModel::Net, distinctState());
        // Must precede the read, as the faults are to hit the reads and not the writes.
        f.lose(c.lost);
        ConfigureSettings s = readSettings(*f.device);
        EXPECT_EQ(keys(s.unread()), c.leftAlone);
        // Answers everything again. A write missing from the record was therefore held back by
        // writeSettings and not lost on the way.
        f.lose();
        WriteReport report = writeSettings(*f.device, s);
        EXPECT_EQ(keys(report.leftAlone), c.leftAlone);
        std::vector<int> expected;
        // Filters the full series instead of listing each result, so the remaining writes must
        // also keep their order.
        for (int op : kNetWrites)
            if (std::find(c.missing.begin(), c.missing.end(), op) == c.missing.end())
                expected.push_back(op);
        // The cast makes the opcode print as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(f.series(), expected) << "lost " << int(*c.lost.begin());
        // These hold in each case, whether the value was written back or left alone. With 18 lost,
        // the sheet holds a failure value for the high voltage, and the probe must still have 131.
        f.state([&](sim::ProbeState& after) {
            EXPECT_EQ(after.voltageHigh, 131);
            EXPECT_EQ(after.ipAddress, 0x0A010203);
            EXPECT_EQ(after.smtpPort, 587);
            EXPECT_EQ(after.emailPassword, "s3cret!");
        });
    }
}

// The three voltage settings travel in one command, 19. Sending a new high limit alone would
// overwrite the low limit and the alarm with failure values.
TEST(Configure, AChangeCannotCarryUnreadNeighboursOfItsCommand) {
    OperationsFixture f(ProbeModel::Net, distinctState());
    f.lose({18});
    ConfigureSettings s = readSettings(*f.device);
    std::string error;
    // The change itself is accepted even though the setting was never read; the decision to hold
    // the command back falls in writeSettings.
    ASSERT_TRUE(changeSetting(s, Setting::VoltageHigh, "140", false, error)) << error;
    f.lose();
    WriteReport report = writeSettings(*f.device, s);
    // The changed setting is listed as well, so the caller learns that 140 did not reach the
    // probe.
    EXPECT_EQ(keys(report.leftAlone),
              (std::vector<std::string>{"voltage.high", "voltage.low", "voltage.alarm"}));
    f.state([](sim::ProbeState& after) { EXPECT_EQ(after.voltageLow, 107); });

    // Given every value of the command, it is written.
    ASSERT_TRUE(changeSetting(s, Setting::VoltageLow, "100", false, error));
    // With the alarm given, no value of the command is a failure value any more. The same sheet is
    // written a second time, without a new read.
    ASSERT_TRUE(changeSetting(s, Setting::VoltageAlarm, "1", false, error));
    report = writeSettings(*f.device, s);
    EXPECT_TRUE(report.leftAlone.empty());
    f.state([](sim::ProbeState& after) {
        EXPECT_EQ(after.voltageHigh, 140);
        EXPECT_EQ(after.voltageLow, 100);
    });
}

TEST(Configure, FailureValuesOnTheSheet) {
    OperationsFixture f;
    // Each lost opcode makes its settings fall back to fixed values, which the sheet then shows as
    // if they were ordinary texts.
    f.lose({13, 18, 20, 22, 38, 57});
    ConfigureSettings s = readSettings(*f.device);
    EXPECT_EQ(settingText(s, Setting::Serial, false), "-0000001");
    EXPECT_EQ(settingText(s, Setting::VoltageHigh, false), "-1");
    // The stored failure value is -1 in tenths of a hertz, hence -0.1 here and plain -1 for the
    // voltage.
    EXPECT_EQ(settingText(s, Setting::FrequencyLow, false), "-0.1");
    EXPECT_EQ(settingText(s, Setting::TemperatureHigh, false), "-1F");
    EXPECT_EQ(settingText(s, Setting::VoltageAlarm, false), "0");
    // The network fallbacks look like real settings, so a failed read cannot be recognised from
    // the text. The sheet's read flags and unread() tell the difference.
    EXPECT_EQ(settingText(s, Setting::NetworkNetmask, false), "255.255.255.0");
    EXPECT_EQ(settingText(s, Setting::NetworkDhcp, false), "1");
    EXPECT_EQ(settingText(s, Setting::NetworkPort, false), "2300");
    EXPECT_EQ(settingText(s, Setting::EmailSmtpPort, false), "");
    EXPECT_EQ(settingText(s, Setting::EmailPassword, false), "");
    EXPECT_EQ(settingText(s, Setting::EmailIncludeLocation, false), "0");
}

TEST(Configure, TypedTextsBecomeProbeValues) {
    struct Case {
        Setting setting;
        std::string text;
        // The unit for a temperature typed without a letter. A letter in the text wins over it:
        // 25C gives 77 with this false, and 80f gives 80 with it true.
        bool celsius;
        // In the probe's own units: whole degrees Fahrenheit, tenths of a hertz, and addresses
        // with the first octet in the highest byte.
        int64_t value;
    };
    // Celsius is converted as C * 9 / 5 + 32, so 30C becomes 86 and -10C becomes 14. A second
    // decimal of a frequency is not rounded up: 59.85 gives 598 and not 599.
    const Case cases[] = {
        {Setting::TemperatureHigh, "85F", false, 85},
        {Setting::TemperatureHigh, "30C", false, 86},
        {Setting::TemperatureLow, "-10C", true, 14},
        {Setting::TemperatureLow, "25C", false, 77},
        {Setting::TemperatureLow, "-5c", false, 23},
        {Setting::ExternalHigh, "20", true, 68},
        {Setting::ExternalHigh, "20", false, 20},
        {Setting::ExternalHigh, "80f", true, 80},
        {Setting::FrequencyHigh, "61.2", false, 612},
        {Setting::FrequencyHigh, "59.85", false, 598},
        {Setting::FrequencyLow, "59.8", false, 598},
        {Setting::FrequencyLow, "60", false, 600},
        {Setting::VoltageHigh, "132", false, 132},
        {Setting::NetworkAddress, "192.168.1.20", false, 0xC0A80114},
        {Setting::NetworkPort, "65535", false, 65535},
        {Setting::EmailAuthentication, "1", false, 1},
    };
    for (const Case& c : cases) {
        // A sheet that was never read from a probe is enough here, and it accepts external and
        // network settings.
        ConfigureSettings s;
        std::string error;
        ASSERT_TRUE(changeSetting(s, c.setting, c.text, c.celsius, error)) << c.text << error;
        EXPECT_EQ(s.number(c.setting), c.value) << c.text;
        EXPECT_TRUE(s.changed[static_cast<size_t>(c.setting)]);
    }
}

TEST(Configure, TextsThatAreNoValueAreRefused) {
    // Serial and Clock are refused whatever the text, as they cannot be changed this way. The
    // others fail on stray characters, a missing number, an unknown unit, a value beyond 65535, a
    // flag other than 0 or 1, an incomplete address or an octet above 255, or a text that is too
    // long, such as 21 characters for the subject.
    const std::pair<Setting, std::string> cases[] = {
        {Setting::Serial, "1"},
        {Setting::Clock, "now"},
        {Setting::VoltageHigh, "12x"},
        {Setting::VoltageHigh, "70000"},
        {Setting::FrequencyHigh, "61,2"},
        {Setting::FrequencyHigh, "1e3"},
        {Setting::TemperatureHigh, "30K"},
        {Setting::TemperatureHigh, "C"},
        {Setting::TemperatureHigh, "30CC"},
        {Setting::VoltageAlarm, "2"},
        {Setting::VoltageAlarm, "yes"},
        {Setting::NetworkAddress, "192.168.1"},
        {Setting::NetworkAddress, "192.168.1.256"},
        {Setting::NetworkAddress, "192.168.1.2x"},
        {Setting::NetworkPort, "-1"},
        {Setting::EmailSmtpPort, "70000"},
        {Setting::EmailSubject, std::string(21, 's')},
        {Setting::Location, std::string(33, 'l')},
    };
    for (const auto& [setting, text] : cases) {
        ConfigureSettings s;
        std::string error;
        EXPECT_FALSE(changeSetting(s, setting, text, false, error)) << text;
        // The message must contain the setting's key, so that a user who gave several settings can
        // tell which one was refused.
        EXPECT_NE(error.find(settingInfo(setting).key), std::string::npos) << error;
        // A refused text must not mark the setting as changed.
        EXPECT_FALSE(s.changed[static_cast<size_t>(setting)]);
    }
}

TEST(Configure, SmtpServerAddressFollowsItsText) {
    const std::pair<std::string, int64_t> cases[] = {{"192.168.1.20", 0xC0A80114},
                                                     {"smtp.example.org", 0}};
    for (const auto& [server, address] : cases) {
        OperationsFixture f(ProbeModel::Net, distinctState());
        ConfigureSettings s = readSettings(*f.device);
        std::string error;
        ASSERT_TRUE(changeSetting(s, Setting::EmailSmtpServer, server, false, error));
        writeSettings(*f.device, s);
        f.state([&](sim::ProbeState& after) {
            EXPECT_EQ(after.smtpServer, server);
            EXPECT_EQ(after.smtpAddress, address);
        });
    }
}

TEST(Configure, ACancelStopsBeforeTheNextCommand) {
    OperationsFixture f;
    // Set before anything runs, so the very first check of the flag has to stop both procedures.
    std::atomic<bool> cancel{true};
    OperationContext context;
    context.cancel = &cancel;
    ConfigureSettings s = readSettings(*f.device, context);
    EXPECT_TRUE(s.cancelled);
    WriteReport report = writeSettings(*f.device, s, context);
    EXPECT_TRUE(report.cancelled);
    // Covers both calls: neither a read nor a write request left after the connect.
    EXPECT_TRUE(f.series().empty());
}

}  // namespace

namespace {

// Over the serial line every frame is dumped to the trace: the password's are not.
TEST(Configure, PasswordNeverReachesTheTrace) {
    // Declared before the simulator, so the trace is in place when connect() sends its first
    // frames and is destroyed after the link.
    TraceFolder trace;
    PtySimulatorFixture f;
    ASSERT_EQ(f.device->connect(), 0);
    ConfigureSettings s = readSettings(*f.device);
    std::string error;
    ASSERT_TRUE(changeSetting(s, Setting::EmailPassword, "Zq9-pass", false, error));
    writeSettings(*f.device, s);
    // The probe must receive the real password; only the trace withholds it.
    f.simulator.withState([](sim::ProbeState& st) { EXPECT_EQ(st.emailPassword, "Zq9-pass"); });
    // Reading again brings the password back in an answer, so the trace checked below has carried
    // it in both directions.
    EXPECT_TRUE(readSettings(*f.device).text(Setting::EmailPassword) == "Zq9-pass");
    const std::string t = trace.current();
    // Shows that password frames were traced at all. With an empty trace the two searches that
    // follow would pass without proving anything.
    EXPECT_NE(t.find(tracelog::kWithheld), std::string::npos);
    EXPECT_EQ(t.find("Zq9-pass"), std::string::npos);
    // Nor in the hex of a dump: "Zq9" in clear would read 5A 71 39.
    EXPECT_EQ(t.find("5A 71 39"), std::string::npos);
}

}  // namespace

namespace {

// A link that, like the USB bridge, tells the model only once it is open.
class ModelTellingLink : public CommController {
  public:
    // Takes over the inner link; the model given here is announced on opening, whatever was
    // guessed before.
    ModelTellingLink(std::unique_ptr<CommController> inner, ProbeModel found)
        : inner_(std::move(inner)), found_(found) {}
    int open() override {
        const int r = inner_->open();
        // The wrapper has a state of its own, which would go stale if it were not copied after
        // each call that can change the inner one.
        state = inner_->state.load();
        // Announced only after a successful open, and only if someone has set the callback.
        if (r == 0 && modelFound) modelFound(found_);
        return r;
    }
    int send(const uint8_t* data, int count) override { return inner_->send(data, count); }
    int receive(uint8_t* buffer, int length, int timeoutMs) override {
        // The abort flag is set on this outer link, so it is handed down before the inner one
        // starts to wait.
        inner_->abortFlag = abortFlag;
        const int r = inner_->receive(buffer, length, timeoutMs);
        state = inner_->state.load();
        return r;
    }
    int close() override {
        const int r = inner_->close();
        state = inner_->state.load();
        return r;
    }

  private:
    std::unique_ptr<CommController> inner_;
    ProbeModel found_;
};

// The pages follow the model the first exchange found, not the one guessed before it.
TEST(Configure, TheModelIsTheOneTheLinkFoundOnOpening) {
    OperationsFixture f;
    // A second link to the fixture's simulator, which is a Net probe. The fixture's own device is
    // not used for the reads.
    auto link = std::make_unique<ModelTellingLink>(
        std::make_unique<UDPCommController>(kLoopback, f.sim.server.port()), ProbeModel::Net);
    // The guess is deliberately wrong: with Original kept, no network or mail page would be read.
    auto device = createDevice(ProbeModel::Original, TransportKind::Usb, std::move(link));
    f.lose();
    // There is no connect() before it, so the link opens during the first exchange, and the pages
    // must be chosen after that.
    const ConfigureSettings s = readSettings(*device);
    EXPECT_EQ(s.model, ProbeModel::Net);
    EXPECT_TRUE(s.read[static_cast<size_t>(Setting::NetworkAddress)]);
    EXPECT_TRUE(s.read[static_cast<size_t>(Setting::EmailBody)]);
    const std::vector<int> series = f.series();
    // Opcode 38 is the first network read and is not sent to an Original probe, so finding it
    // proves that the pages followed the new model.
    EXPECT_NE(std::find(series.begin(), series.end(), 38), series.end());
}

}  // namespace
