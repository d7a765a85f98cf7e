/*
 * Runs a document against a simulated probe over loopback UDP and compares what it builds (log
 * lines, reading line, summary, saved file) with the exact expected texts. The usual path is a
 * prepared probe state, a fixture that serves it and selects a device for it, a call that reads
 * the probe, then checks of the lines, the flags and the device status. That fixture works on the
 * process-wide device registry and must leave it empty, since later tests begin from it. At the
 * end, other tests cover reading from two threads, the block storage behind the lines, and the
 * sequence of requests a whole read sends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <thread>

#include "devices/DeviceManager.h"
#include "document/CKerrovaDoc.h"
#include "protocol/Opcodes.h"
#include "support/SimulatorFixture.h"
#include "support/TraceFolder.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// 2013-03-15 14:30:05 UTC in probe seconds (since 2000-01-01).
constexpr uint32_t kMarch15 = 416673005;

// The default temperature of 75 is why expected lines of events given no temperature end in
// "temperature=75F". The value is raw: whole volts for voltage events, tenths of hertz for
// frequency events, so 612 prints as 61.2Hz.
sim::SimLogEntry entry(uint32_t at, uint16_t code, uint16_t value = 0, uint16_t temperature = 75) {
    return {at, code, value, temperature};
}

// A simulated probe with a known state, selected in a registry of its own and
// shown by a document; the log's time stamps format under TZ=UTC.
struct DocOnSimulator {
    // A refused opcode makes the simulator turn down that one request while the others still work,
    // so a test can choose the step at which a read goes wrong.
    explicit DocOnSimulator(sim::ProbeState state, ProbeModel model = ProbeModel::Net,
                            std::set<uint8_t> refused = {})
        : simulator(options(std::move(state), std::move(refused))),
          server(simulator),
          manager(DeviceManager::instance()),
          document(manager, folder.path()) {
        // The server has to be started before the device is created, because the port passed to
        // the device is known only then. Starting on port 0 lets several fixtures live side by
        // side.
        if (!server.start(0)) throw std::runtime_error("simulator did not start");
        device = manager.addDevice(createNetworkDevice(model, kLoopback, server.port()));
        manager.current = device;
    }

    // Static because it runs in the initializer list, before the simulator it configures exists.
    static sim::SimOptions options(sim::ProbeState state, std::set<uint8_t> refused) {
        sim::SimOptions o;
        o.initial = std::move(state);
        o.faults.refuse = std::move(refused);
        return o;
    }

    // Connects and reads the whole log as the first tick does.
    void readWholeLog() {
        // The assertion leaves only this helper, not the calling test: after a failed connect the
        // test is marked failed but runs on with an unread document.
        ASSERT_EQ(device->connect(), 0);
        document.getLogEntries();
    }

    // Copies the lines into strings of their own, so a test can still compare them after the
    // document is cleared or read again. It takes no lock and therefore suits only tests in which
    // no other thread reads the log.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        for (size_t i = 0; i < document.lines.size(); ++i) result.emplace_back(document.lines[i]);
        return result;
    }

    // The temperature texts follow the process-wide registry's unit, so the tests use
    // that registry and leave it empty behind them.
    ~DocOnSimulator() {
        // The selection goes first, so that it does not point to a removed device. This body runs
        // before the members are destroyed, so the devices leave while their simulator and server
        // still exist. With several fixtures in one test, the one built last empties the registry
        // for all of them, and the earlier ones' device pointers must not be used after that.
        manager.current = nullptr;
        while (manager.count() > 0) manager.removeDeviceAt(0);
        manager.celsius = false;
        manager.listChanged = false;
    }

    // The order of these members matters: the server is built on the simulator, and the document
    // takes the folder's path and the manager in its constructor. Destruction runs the other way,
    // so the document goes before what it was given.
    TempDir folder;
    sim::ProbeSimulator simulator;
    sim::UdpProbeServer server;
    DeviceManager& manager;
    CKerrovaDoc document;
    ProbeDevice* device = nullptr;
};

// Frequency limits are in tenths of hertz (605 prints as 60.5), voltage limits in whole volts and
// temperature limits in Fahrenheit. The log is emptied so that a test reads only the entries it
// adds itself.
sim::ProbeState knownState() {
    sim::ProbeState s;
    s.serialNumber = 4711;
    s.firmwareVersion = "3.10";  // outside the day-correction versions
    s.location = "Panel B";
    s.voltageHigh = 132, s.voltageLow = 108, s.voltageAlarm = 1;
    s.frequencyHigh = 605, s.frequencyLow = 595, s.frequencyAlarm = 1;
    s.temperatureHigh = 100, s.temperatureLow = 40, s.temperatureAlarm = 1;
    s.log.clear();
    return s;
}

// These four lines are the values of knownState() as text, so the two have to be changed together.
// The line counts in the tests build on them: 5 means this header and one more line.
const std::vector<std::string> kHeader = {
    "Location: Panel B",
    "S/N: 4711  Version: 3.10",
    "Voltage limits:132/108  Frequency limits:60.5/59.5  Temperature limits:100F/40F",
    "=========================================================",
};

std::vector<std::string> withHeader(std::vector<std::string> rest) {
    std::vector<std::string> all = kHeader;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

// An empty log does not begin with a clearing either, yet it must not bring the "Log buffer is
// full" line.
TEST(CKerrovaDoc, EmptyLogGivesExactlyTheHeader) {
    DocOnSimulator d(knownState());
    d.readWholeLog();
    EXPECT_EQ(d.lines(), kHeader);
    EXPECT_EQ(d.document.location, "Panel B");
    EXPECT_EQ(d.document.defaultFileName, "Panel B.txt");
    EXPECT_EQ(d.document.logSerialNumber, 4711);
}

TEST(CKerrovaDoc, ALogCutShortIsTold) {
    sim::ProbeState s = knownState();
    s.log = {entry(kMarch15, 80), entry(kMarch15 + 60, 17, 132)};
    DocOnSimulator whole(s);
    whole.readWholeLog();
    EXPECT_TRUE(whole.document.reachedEndOfLog);

    // With the record request refused, the document holds the same four lines as for an empty log.
    // Only reachedEndOfLog tells the two apart.
    DocOnSimulator cut(s, ProbeModel::Net, {opcode::ReadLogRecord});
    cut.readWholeLog();
    EXPECT_EQ(cut.document.lines.size(), 4u);
    EXPECT_FALSE(cut.document.reachedEndOfLog);

    sim::ProbeState original = s;
    original.model = sim::SimModel::Original;
    DocOnSimulator flash(original, ProbeModel::Original);
    flash.readWholeLog();
    EXPECT_TRUE(flash.document.reachedEndOfLog);
}

// A refused location does not stop the read: the header line keeps its label with nothing after
// it, and the file name shrinks to its extension.
TEST(CKerrovaDoc, UnreadableLocationIsEmpty) {
    DocOnSimulator d(knownState(), ProbeModel::Net, {opcode::GetLocation});
    d.readWholeLog();
    EXPECT_EQ(d.lines()[0], "Location: ");
    EXPECT_EQ(d.document.defaultFileName, ".txt");
}

TEST(CKerrovaDoc, NetLogFromAClearingShowsTheClearingAsALine) {
    sim::ProbeState s = knownState();
    // Code 80 as the oldest entry shows that nothing has been lost since the clearing, so the "Log
    // buffer is full" line must stay away.
    s.log = {entry(kMarch15, 80), entry(kMarch15 + 60, 17, 132)};
    DocOnSimulator d(s);
    d.readWholeLog();
    EXPECT_EQ(d.lines(),
              withHeader({
                  "03/15/2013 02:30:05 PM event=LOG HAS BEEN CLEARED",
                  "03/15/2013 02:31:05 PM event=VOLTAGE HIGH ALARM 132Vac temperature=75F",
              }));
}

TEST(CKerrovaDoc, NetLogThatOverflowedSaysSo) {
    sim::ProbeState s = knownState();
    // The oldest entry is a power-on, not a clearing (80), which means that earlier entries were
    // overwritten.
    s.log = {entry(kMarch15, 64)};
    DocOnSimulator d(s);
    d.readWholeLog();
    EXPECT_EQ(d.lines(), withHeader({
                             "Log buffer is full, some entries have been deleted",
                             "03/15/2013 02:30:05 PM event=POWER ON",
                         }));
}

TEST(CKerrovaDoc, OriginalLogFromAClearingHidesTheClearing) {
    sim::ProbeState s = knownState();
    s.model = sim::SimModel::Original;
    // The clearing at 02:30:05 PM gives no line and only the entry five seconds later appears, in
    // contrast to the Net model, which lists both.
    s.log = {entry(kMarch15, 80), entry(kMarch15 + 5, 33, 612)};
    DocOnSimulator d(s, ProbeModel::Original);
    d.readWholeLog();
    EXPECT_EQ(
        d.lines(),
        withHeader({"03/15/2013 02:30:10 PM event=FREQUENCY HIGH ALARM 61.2Hz temperature=75F"}));
}

TEST(CKerrovaDoc, OriginalLogThatOverflowedSaysSo) {
    sim::ProbeState s = knownState();
    s.model = sim::SimModel::Original;
    s.log = {entry(kMarch15, 66)};
    DocOnSimulator d(s, ProbeModel::Original);
    d.readWholeLog();
    EXPECT_EQ(d.lines(), withHeader({"Log buffer is full, some entries have been deleted",
                                     "03/15/2013 02:30:05 PM event=POWER OFF"}));
}

TEST(CKerrovaDoc, NewEventsAreAppended) {
    sim::ProbeState s = knownState();
    s.log = {entry(kMarch15, 80)};
    DocOnSimulator d(s);
    d.readWholeLog();
    ASSERT_EQ(d.document.lines.size(), 5u);
    EXPECT_EQ(d.document.readNewEntries(false), 0);
    d.simulator.withState([](sim::ProbeState& state) {
        state.log.push_back(entry(kMarch15 + 120, 49, 0, 101));
        state.log.push_back(entry(kMarch15 + 180, 48, 0, 99));
    });
    // The return value counts the events just read: 0 above, when nothing was new, and 2 here. The
    // lines already there stay, so the new ones land at indexes 5 and 6.
    EXPECT_EQ(d.document.readNewEntries(false), 2);
    auto lines = d.lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[5], "03/15/2013 02:32:05 PM event=TEMPERATURE HIGH ALARM temperature=101F");
    EXPECT_EQ(lines[6], "03/15/2013 02:33:05 PM event=TEMPERATURE NORMAL temperature=99F");
}

TEST(CKerrovaDoc, ClearingMetWhilePollingIsALineForNet) {
    sim::ProbeState s = knownState();
    s.log = {entry(kMarch15, 80)};
    DocOnSimulator d(s);
    d.readWholeLog();
    d.simulator.withState(
        [](sim::ProbeState& state) { state.log.push_back(entry(kMarch15 + 60, 80)); });
    // For this model a clearing counts as an ordinary event: it is included in the result and gets
    // its own line.
    EXPECT_EQ(d.document.readNewEntries(false), 1);
    EXPECT_EQ(d.lines().back(), "03/15/2013 02:31:05 PM event=LOG HAS BEEN CLEARED");
}

TEST(CKerrovaDoc, ClearingMetWhilePollingEmptiesAnOriginalLog) {
    sim::ProbeState s = knownState();
    s.model = sim::SimModel::Original;
    s.log = {entry(kMarch15, 80), entry(kMarch15 + 5, 64)};
    DocOnSimulator d(s, ProbeModel::Original);
    d.readWholeLog();
    // Four header lines and the power-on; the clearing before it is not shown for this model.
    ASSERT_EQ(d.document.lines.size(), 5u);
    d.simulator.withState(
        [](sim::ProbeState& state) { state.log.push_back(entry(kMarch15 + 60, 80)); });
    d.document.readNewEntries(false);
    // Empty lines with the device still connected mean that the log was cleared. A failed read
    // also leaves no lines, but with the status ConnectFailed, so both checks are needed.
    EXPECT_TRUE(d.document.lines.empty());
    EXPECT_EQ(d.device->status, ConnectionStatus::Connected);
}

// The temperature limits are the strict step of the header. A refused location or refused voltage
// and frequency limits only change the text, while this refusal drops the lines already built and
// fails the device.
TEST(CKerrovaDoc, FailedTemperatureLimitsEmptyTheLinesAndFailTheDevice) {
    DocOnSimulator d(knownState(), ProbeModel::Net, {opcode::GetTemperatureLimits});
    d.readWholeLog();
    EXPECT_TRUE(d.document.lines.empty());
    EXPECT_EQ(d.device->status, ConnectionStatus::ConnectFailed);
}

TEST(CKerrovaDoc, LimitTexts) {
    struct Case {
        const char* name;
        std::function<void(sim::ProbeState&)> change;
        std::set<uint8_t> refused;
        std::string expected;
    };
    // An alarm that is switched off reads "disabled" whatever its limits are, and a refused
    // request reads "unknown". The temperature request is not refused in this table, because that
    // would empty the document instead of giving a text.
    const Case cases[] = {
        {"disabled",
         [](sim::ProbeState& s) {
             s.voltageAlarm = 0, s.frequencyAlarm = 0, s.temperatureAlarm = 0;
         },
         {},
         "Voltage limits:disabled  Frequency limits:disabled  Temperature limits:disabled"},
        {"negative low",
         [](sim::ProbeState& s) { s.temperatureLow = -20; },
         {},
         "Voltage limits:132/108  Frequency limits:60.5/59.5  Temperature limits:100F/-20F"},
        {"unreadable",
         [](sim::ProbeState&) {},
         {opcode::GetVoltageLimits, opcode::GetFrequencyLimits},
         "Voltage limits:unknown  Frequency limits:unknown  Temperature limits:100F/40F"},
    };
    for (const Case& c : cases) {
        sim::ProbeState s = knownState();
        c.change(s);
        // A new fixture for each case: its destructor empties the shared registry before the next
        // case adds a device.
        DocOnSimulator d(s, ProbeModel::Net, c.refused);
        d.readWholeLog();
        ASSERT_EQ(d.document.lines.size(), 4u) << c.name;
        EXPECT_EQ(d.lines()[2], c.expected) << c.name;
    }
}

TEST(CKerrovaDoc, CelsiusChangesTheTemperatureTexts) {
    sim::ProbeState s = knownState();
    s.log = {entry(kMarch15, 80), entry(kMarch15 + 1, 49, 0, 212)};
    DocOnSimulator d(s);
    // Set before the read so that header and events are both written in Celsius, rounded to whole
    // degrees: 100F is 37.8 and gives 38C, 40F is 4.4 and gives 4C, 212F gives 100C. The fixture's
    // destructor sets the flag back.
    d.manager.celsius = true;
    d.readWholeLog();
    auto lines = d.lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2],
              "Voltage limits:132/108  Frequency limits:60.5/59.5  Temperature limits:38C/4C");
    EXPECT_EQ(lines[5], "03/15/2013 02:30:06 PM event=TEMPERATURE HIGH ALARM temperature=100C");
}

TEST(CKerrovaDoc, ReadingLines) {
    struct Case {
        sim::SimModel simModel;
        ProbeModel model;
        int64_t tenthsOfVolts, tenthsOfHertz, external;
        std::string start;
    };
    // Volts are rounded to whole ones, so 2304 gives 230 and 2305 gives 231, while hertz keep
    // their tenth. An external value of 65535 shows as N/C, and the original model's line has a
    // single temperature without the Int and Ext labels.
    const Case cases[] = {
        {sim::SimModel::Net, ProbeModel::Net, 2304, 600, 72,
         "230Vac 60.0Hz Int: 75F  Ext: 72F at "},
        {sim::SimModel::Net, ProbeModel::Net, 2305, 599, 65535,
         "231Vac 59.9Hz Int: 75F  Ext: N/C at "},
        {sim::SimModel::Original, ProbeModel::Original, 1204, 601, 0, "120Vac 60.1Hz 75F at "},
    };
    for (const Case& c : cases) {
        sim::ProbeState s = knownState();
        s.model = c.simModel;
        s.steadyReadings = true;
        s.readingVoltage = c.tenthsOfVolts;
        s.readingFrequency = c.tenthsOfHertz;
        s.readingTemperature = 75;
        s.readingExternal = c.external;
        DocOnSimulator d(s, c.model);
        // No connect() comes before this call; the status checked next shows that updateReading
        // brings the device to Connected itself.
        d.document.updateReading(d.device);
        ASSERT_EQ(d.device->status, ConnectionStatus::Connected);
        const std::string& line = d.device->statusText;
        // The time at the end comes from a clock, so only the start of the line is compared as
        // text. The rest is checked by length: ten characters of date, eight of time, two for AM
        // or PM and two spaces make 22.
        EXPECT_EQ(line.substr(0, c.start.size()), c.start) << line;
        // The probe clock closes the line: "%m/%d/%Y %I:%M:%S %p".
        EXPECT_EQ(line.size(), c.start.size() + 22) << line;
        EXPECT_EQ(d.document.loggingSuspended, 0);
    }
}

TEST(CKerrovaDoc, OriginalReadingIsTracedWithTheVoltageCalibration) {
    TraceFolder trace;
    sim::ProbeState s = knownState();
    s.model = sim::SimModel::Original;
    s.steadyReadings = true;
    s.readingVoltage = 1204;
    s.readingFrequency = 601;
    s.voltMultiplier = 34;
    s.voltAdder = -5;
    DocOnSimulator d(s, ProbeModel::Original);
    d.document.updateReading(d.device);
    // The trace keeps the tenth of a volt that the reading line rounds away, and writes multiplier
    // and adder as the raw values 34 and -5.
    EXPECT_NE(trace.current().find("Volts=120.4  Freq=60.1 voltMultiplier=34 voltAdder=-5\r\n"),
              std::string::npos)
        << trace.current();
}

TEST(CKerrovaDoc, SuspendedLoggingIsNoted) {
    sim::ProbeState s = knownState();
    s.loggingSuspended = true;
    DocOnSimulator d(s);
    d.document.updateReading(d.device);
    EXPECT_NE(d.document.loggingSuspended, 0);
}

TEST(CKerrovaDoc, SummaryReadingsLeaveTheSuspendedFlagAlone) {
    sim::ProbeState s = knownState();
    s.loggingSuspended = true;
    DocOnSimulator d(s);
    // The flag belongs to the selected device's log. With nothing selected, a reading must not set
    // it, although this probe does report suspended logging.
    d.manager.current = nullptr;  // summary mode
    d.document.updateReading(d.device);
    EXPECT_EQ(d.device->status, ConnectionStatus::Connected);
    EXPECT_EQ(d.document.loggingSuspended, 0);
}

TEST(CKerrovaDoc, FailedReadingKeepsThePreviousLine) {
    DocOnSimulator d(knownState(), ProbeModel::Net, {opcode::GetExternalTemperature});
    // Connecting first makes sure that the failure below comes from the reading. One refused value
    // is enough to fail the whole reading, and the earlier line stays instead of a partly filled
    // one.
    ASSERT_EQ(d.device->connect(), 0);
    d.device->statusText = "earlier";
    d.document.updateReading(d.device);
    EXPECT_EQ(d.device->statusText, "earlier");
    EXPECT_EQ(d.device->status, ConnectionStatus::ConnectFailed);
}

TEST(CKerrovaDoc, SummaryAndTheSavedFile) {
    DocOnSimulator d(knownState());
    sim::SimOptions silent;
    silent.faults.silent = true;
    sim::ProbeSimulator gone(silent);
    sim::UdpProbeServer goneServer(gone);
    ASSERT_TRUE(goneServer.start(0));
    d.manager.addDevice(createNetworkDevice(ProbeModel::Net, kLoopback, goneServer.port()));
    d.manager.current = nullptr;
    d.manager.listChanged = true;

    // Besides building one line per device, this call takes notice of the changed list:
    // listChanged is false afterwards and Connect.txt holds both devices.
    d.document.buildSummary();
    ASSERT_EQ(d.document.lines.size(), 2u);
    std::string first(d.document.lines[0]);
    std::string port = std::to_string(d.server.port());
    // Only the part up to the first ": " is compared, because the reading after it changes from
    // run to run. The serial number is padded to eight digits, so 4711 becomes 00004711.
    EXPECT_EQ(first.substr(0, first.find(": ") + 2), "127.0.0.1 " + port + " (00004711): ");
    EXPECT_NE(first.find("Vac"), std::string::npos);
    EXPECT_EQ(std::string(d.document.lines[1]),
              "127.0.0.1 " + std::to_string(goneServer.port()) + " (00000000): Connect failed.");
    EXPECT_FALSE(d.manager.listChanged);
    // The file has zeros even for the probe that answered, so it shows the list as it stood before
    // the serial number was learned. Its lines end in a bare newline, unlike the saved text below
    // with CR and LF.
    EXPECT_EQ(readFile(d.folder.file("Connect.txt")),
              "127.0.0.1 " + port + " (00000000)\n127.0.0.1 " + std::to_string(goneServer.port()) +
                  " (00000000)\n");

    // With no device selected the saved file starts with the empty status.
    EXPECT_EQ(d.document.saveFileText(),
              "\r\n\r\n" + first + "\r\n" + std::string(d.document.lines[1]) + "\r\n");
    ASSERT_TRUE(d.document.saveTo(d.folder.file("summary.txt")));
    EXPECT_EQ(readFile(d.folder.file("summary.txt")), d.document.saveFileText());
}

TEST(CKerrovaDoc, SavedLogStartsWithTheReadingLine) {
    sim::ProbeState s = knownState();
    s.log = {entry(kMarch15, 80)};
    DocOnSimulator d(s);
    d.readWholeLog();
    // Set by hand because reading the log takes no reading. In the saved text this line is
    // followed by an empty line and then by the log.
    d.device->statusText = "230Vac 60.0Hz Int: 75F  Ext: 72F at 03/15/2013 02:30:05 PM";
    std::string expected = d.device->statusText + "\r\n\r\n";
    for (const std::string& line : d.lines()) expected += line + "\r\n";
    EXPECT_EQ(d.document.saveFileText(), expected);
}

TEST(CKerrovaDoc, NoSelectedDeviceDoesNothing) {
    DocOnSimulator d(knownState());
    d.manager.current = nullptr;
    // A line put in beforehand shows that both calls return without clearing or adding anything
    // when no device is selected.
    d.document.lines.push_back("kept");
    d.document.getLogEntries();
    EXPECT_EQ(d.document.readNewEntries(true), 0);
    EXPECT_EQ(d.document.lines.size(), 1u);
}

// The process locale as a window toolkit sets it from LANG, for one test.
struct ProcessLocale {
    explicit ProcessLocale(const std::string& name) {
        // setlocale returns null and changes nothing when the locale is not installed. The test
        // must check ok, or it would go on in the old locale and pass without proving anything.
        ok = std::setlocale(LC_ALL, name.c_str()) != nullptr;
    }
    // Goes back to "C", the locale a C++ program starts in, and not to whichever one was set
    // before.
    ~ProcessLocale() { std::setlocale(LC_ALL, "C"); }
    bool ok = false;
};

// The probe's texts, the saved log and the trace have one form in every locale:
// "60.1Hz", "61.2/58.8" and AM/PM times, as the command-line client writes them.
TEST(CKerrovaDoc, TextsKeepTheirFixedFormInACommaDecimalLocale) {
    std::string why;
    const std::string comma = commaDecimalLocale(why);
    if (comma.empty()) GTEST_SKIP() << why;

    sim::ProbeState s = knownState();
    s.frequencyHigh = 612, s.frequencyLow = 588;
    s.steadyReadings = true;
    s.readingFrequency = 601;
    // Eleven and ten hours before 02:30:05 PM are 03:30:05 AM and 04:30:05 AM, so the log holds
    // both AM and PM times. Some locales have no text for these.
    s.log = {entry(kMarch15 - 11 * 3600, 80), entry(kMarch15 - 10 * 3600, 34, 587),
             entry(kMarch15, 33, 613)};
    DocOnSimulator d(s);
    d.readWholeLog();
    const std::vector<std::string> inC = d.lines();
    ASSERT_EQ(inC.size(), 7u) << ::testing::PrintToString(inC);
    EXPECT_EQ(inC[2],
              "Voltage limits:132/108  Frequency limits:61.2/58.8  Temperature limits:100F/40F");
    EXPECT_EQ(inC[5], "03/15/2013 04:30:05 AM event=FREQUENCY LOW ALARM 58.7Hz temperature=75F");
    EXPECT_EQ(inC[6], "03/15/2013 02:30:05 PM event=FREQUENCY HIGH ALARM 61.3Hz temperature=75F");

    TraceFolder trace;
    ProcessLocale german(comma);
    ASSERT_TRUE(german.ok);
    // Emptied first, so that the comparison is with lines formatted under the new locale and not
    // with those left from the first read.
    d.document.clearLines();
    d.document.getLogEntries();
    EXPECT_EQ(d.lines(), inC);
    d.document.updateReading(d.device);
    const std::string& reading = d.device->statusText;
    EXPECT_NE(reading.find(" 60.1Hz "), std::string::npos) << reading;
    EXPECT_TRUE(reading.ends_with(" AM") || reading.ends_with(" PM")) << reading;
    char extreme[64] = {};
    ASSERT_EQ(d.device->protocol.GetFrequencyMax(extreme, sizeof extreme), 0);
    // A decimal comma would give ",1 at " here and the search would fail.
    EXPECT_NE(std::string(extreme).find(".1 at "), std::string::npos) << extreme;
    TraceLog("Freq=%3.1f\r\n", 60.1);
    EXPECT_NE(trace.current().find("Freq=60.1\r\n"), std::string::npos);
}

}  // namespace

// The window reads the lines (under lockLines) while the poll worker reads the log
// into them; the reader sees whole lines only, and the log ends up whole.
TEST(CKerrovaDoc, LinesCanBeReadWhileAnotherThreadReadsTheLog) {
    // The first entry is a voltage alarm and not a clearing, so the "Log buffer is full" line is
    // expected as well: 4 + 1 + 300 = 305 lines.
    sim::ProbeState s = knownState();
    for (uint32_t i = 0; i < 300; ++i) s.log.push_back(entry(kMarch15 + 60 * i, 17, 132));
    DocOnSimulator d(s);
    ASSERT_EQ(d.device->connect(), 0);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        d.document.getLogEntries();
        d.document.updateReading(d.device);
        done = true;
    });
    size_t seen = 0;
    bool torn = false;
    while (!done) {
        // Held for one turn of the loop and released at its end, so that the worker can add lines
        // in between. The size and the lines must be read under the same lock. Since seen carries
        // over to the next turn, only lines added since then are looked at.
        auto guard = d.document.lockLines();
        for (size_t i = seen; i < d.document.lines.size(); ++i)
            if (d.document.lines[i].empty()) torn = true;
        seen = d.document.lines.size();
        // Takes the text through currentStatusText() and not from the statusText member, since the
        // worker's updateReading may be replacing it at this moment.
        std::string status = d.device->currentStatusText();
        (void)status;
    }
    worker.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(d.document.lines.size(), kHeader.size() + 1 + 300);  // and "Log buffer is full"
    EXPECT_TRUE(d.document.reachedEndOfLog);
}

// Lines of every length read back whole across the blocks' edges, and a few lines
// hold a small block, not the room of a long log.
TEST(LineStore, LinesCrossTheGrowingBlocksWholeAndFewLinesHoldLittle) {
    LineStore store;
    store.push_back("Summary");
    EXPECT_LE(store.blockBytes(), LineStore::kFirstBlock);

    std::vector<std::string> expected{"Summary"};
    for (size_t i = 0; expected.size() < 40000; ++i) {
        // Lengths from empty to past a whole block, most of them a log line's.
        const size_t length = i == 20000 ? LineStore::kBlockSize + 3 : (i * 37) % 150;
        // The index at the end keeps even a line of length 0 from being empty and tells lines of
        // equal length apart. As 37 and 150 share no factor, each run of 150 lines has all lengths
        // from 0 to 149, which moves the block edges to many places within a line.
        expected.push_back(std::string(length, static_cast<char>('a' + i % 26)) +
                           std::to_string(i));
        store.push_back(expected.back());
    }
    ASSERT_EQ(store.size(), expected.size());
    // Compared only after the last line is in, so a line damaged by later growth would show.
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(store[i], expected[i]) << i;
    // The room grows with the text: never more than twice it and a last block.
    EXPECT_LE(store.blockBytes(), 2 * store.textBytes() + LineStore::kBlockSize);

    // Clearing gives back all blocks, and the next line starts again at index 0 in a small first
    // block instead of one sized for the long log before.
    store.clear();
    EXPECT_EQ(store.blockBytes(), 0u);
    store.push_back("again");
    EXPECT_EQ(store[0], "again");
    EXPECT_LE(store.blockBytes(), LineStore::kFirstBlock);
}

namespace {

// The opcodes a whole read sent, a text read in pieces counted once.
std::vector<int> wholeReadRequests(bool placeKept) {
    sim::SimOptions o;
    // Makes the simulator keep the frames it receives, which are read back below. On a failed
    // start or connect the function returns an empty list, which no expected sequence equals.
    o.record = true;
    o.initial.log = {entry(kMarch15, 80), entry(kMarch15 + 60, 17, 131)};
    sim::ProbeSimulator simulator(o);
    sim::UdpProbeServer server(simulator);
    if (!server.start(0)) return {};
    DeviceManager manager;
    TempDir folder;
    CKerrovaDoc document(manager, folder.path(), false);
    ProbeDevice* device =
        manager.addDevice(createNetworkDevice(ProbeModel::Net, kLoopback, server.port()));
    manager.current = device;
    if (device->connect() != 0) return {};
    if (placeKept) {
        // Done after connect(), which makes the serial number available for identify().
        device->place.keep(device->logStream());
        device->place.identify(device->serialNumber, device->logStream());
    }
    // Counted after connecting, so that the requests of connect() are left out of the result.
    const size_t before = simulator.received().size();
    document.getLogEntries();
    std::vector<int> sent;
    const std::vector<Frame> received = simulator.received();
    for (size_t i = before; i < received.size(); ++i) {
        const int op = received[i][kOpcodeByte];
        // Repeated opcodes in a row are folded into one, as a long text takes several requests.
        // Record reads are exempt, because their number is part of what is checked.
        if (sent.empty() || sent.back() != op || op == opcode::ReadLogRecord) sent.push_back(op);
    }
    return sent;
}

}  // namespace

// A whole read sends the document's own requests and nothing else (the command line's
// log, the exports); only where the probe's place is kept (a watch) is its clock read
// before the log and at its end, at the first contact.
TEST(CKerrovaDoc, AWholeReadSendsItsOwnRequestsUnlessThePlaceIsKept) {
    using namespace opcode;
    // Three record reads for a log of two entries: the last one finds the end.
    const std::vector<int> own = {StartLogRead,         GetLocation, GetVoltageLimits,
                                  GetFrequencyLimits,   GetTemperatureLimits, RewindLog,
                                  ReadLogRecord,        ReadLogRecord,        ReadLogRecord};
    EXPECT_EQ(wholeReadRequests(false), own);
    std::vector<int> kept = own;
    // Index 5 is RewindLog, so the first clock request falls between the temperature limits and
    // the rewind, and the second follows the record read that met the end.
    kept.insert(kept.begin() + 5, GetTime);
    kept.push_back(GetTime);
    EXPECT_EQ(wholeReadRequests(true), kept);
}
