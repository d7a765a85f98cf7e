// kerrova-cli's probe operations against the simulator: output, exit status and the
// exact frames sent.
#include <gtest/gtest.h>

#include "base/Clock.h"
#include "operations/OperationsFixture.h"
#include "support/PtySimulatorFixture.h"
#include "support/TestSupport.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// Opcodes in the order they are sent. Connecting takes these three, so the full series expected
// below start with them.
const std::vector<int> kConnect = {13, 13, 15};
// What settings sends to read the whole configuration, and what configure sends before it writes.
const std::vector<int> kNetReads = {13, 16, 8,  18, 20, 22, 76, 88, 38, 40, 42,
                                    45, 47, 78, 49, 51, 53, 57, 71, 73, 59};
// What configure sends after the reads, changed settings or not. The closing 200 and 201 come even
// when some of the earlier writes are left out.
const std::vector<int> kNetWrites = {17, 19, 21, 23, 89, 75, 39, 41, 43, 46,  48,
                                     79, 50, 52, 54, 56, 58, 72, 74, 60, 200, 201};

// Puts the parts of an expected series one after the other, in the order given.
std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The simulator on a UDP port of its own, the kerrova-cli runs against it.
struct CliProbe {
    // The fixture takes its options when it is constructed, so a lambda completes them with the
    // wanted state in the initializer. Without an argument the probe is a NET model with steady
    // readings, which makes exact output possible.
    explicit CliProbe(sim::ProbeState state = OperationsFixture::steadyState(ProbeModel::Net))
        : sim([&] {
              sim::SimOptions options = SimulatorFixture::recorded();
              options.initial = std::move(state);
              return options;
          }()) {}

    std::string device() const { return "127.0.0.1:" + std::to_string(sim.server.port()); }

    // Runs "kerrova-cli [prefix...] COMMAND DEVICE ARGS" in dir, with the calibration's
    // waits left out (the tests' build of the client).
    CommandResult run(const std::string& command, const std::string& args = "",
                      const std::string& dir = ".", const std::string& env = "") {
        // The environment text stands right before the program, so a NAME=value there holds for
        // the client and not for the cd. The command may carry options of its own, as "maxmin
        // --reset" does; these then come before the device, args after it.
        return runCommand("cd " + dir + " && " + env + " " + builtProgram("kerrova-cli-test") +
                          " " + command + " " + device() + " " + args);
    }

    // The opcodes received, once every request (a last unanswered resend included)
    // has come.
    std::vector<int> series() {
        // Starting at -1 forces at least one pause. The loop ends when 30 ms pass without a new
        // request, so a client's last datagram still under way is counted.
        long count = -1;
        while (count != sim.simulator.requestCount()) {
            count = sim.simulator.requestCount();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return opcodeSeries(sim.simulator.received());
    }
    // Hands the simulator a fresh Faults with nothing but these opcodes set. Called after
    // construction, so a test can prepare its probe first.
    void lose(std::set<uint8_t> opcodes) {
        sim::Faults faults;
        faults.lose = std::move(opcodes);
        sim.simulator.setFaults(faults);
    }
    // Runs f on the simulator's state, both to change it before a run and to check it afterwards.
    // The auto return type yields a value, never a reference into the state.
    template <typename F>
    auto state(F&& f) {
        return sim.simulator.withState(std::forward<F>(f));
    }

    SimulatorFixture sim;
};

// The steady probe with recorded extremes. Frequencies and the voltage reading are in tenths (612
// is 61.2 Hz, 1203 is 120.3 V); the voltage extremes and temperatures are whole numbers.
sim::ProbeState extremesState() {
    sim::ProbeState s = OperationsFixture::steadyState(ProbeModel::Net);
    // The probe's times are 32-bit seconds since kProbeEpoch. This one prints as 03/14/2014
    // 02:05:09 PM.
    const uint32_t at = static_cast<uint32_t>(utcTime(2014, 3, 14, 14, 5, 9) - kProbeEpoch);
    s.extremesValid = true;
    s.voltageMax = {at, 131};
    s.voltageMin = {at, 104};
    s.frequencyMax = {at, 612};
    s.frequencyMin = {at, 588};
    s.temperatureMax = {at, 80};
    s.temperatureMin = {at, 33};
    s.readingVoltage = 1203;
    // The value of an external sensor that is not connected; it prints as N/C, not as a number.
    s.readingExternal = 65535;
    return s;
}

TEST(OperationsCli, OutputAndSeriesOfTheReadingCommands) {
    const std::string maxmin =
        "Voltage Max: 131 at 03/14/2014 02:05:09 PM\n"
        "Voltage Min: 104 at 03/14/2014 02:05:09 PM\n"
        "Frequency Max: 61.2 at 03/14/2014 02:05:09 PM\n"
        "Frequency Min: 58.8 at 03/14/2014 02:05:09 PM\n"
        "Temperature Max: 80 at 03/14/2014 02:05:09 PM\n"
        "Temperature Min: 33 at 03/14/2014 02:05:09 PM\n";
    struct Case {
        std::string command;
        std::string out;
        std::vector<int> series;
    };
    // The reset sends 36 after the six reads, so the values printed are those from before it.
    // Clearing with --hold adds 204 to the 3 that --now sends alone.
    const Case cases[] = {
        {"current",
         "Volts: 120.3\nFrequency: 60.0\nTemperature: 75\nExternal Temperature: N/C\n",
         {12, 12, 12, 77}},
        {"maxmin", maxmin, {30, 31, 32, 33, 34, 35}},
        {"maxmin --reset", maxmin, {30, 31, 32, 33, 34, 35, 36}},
        {"clear --hold",
         "Probe log has been cleared. The probe may now be powered off.\n",
         {3, 204}},
        {"clear --now", "Reinitializing probe. This may take a few seconds...\n", {3}},
    };
    for (const Case& c : cases) {
        // A new probe for each case: resetting and clearing change the state, and the simulator's
        // record of requests would otherwise run on from case to case.
        CliProbe p(extremesState());
        auto r = p.run(c.command);
        EXPECT_EQ(r.exitCode, 0) << c.command << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.command;
        EXPECT_EQ(r.err, "") << c.command;
        EXPECT_EQ(p.series(), join({kConnect, c.series})) << c.command;
    }
}

TEST(OperationsCli, FailedReadsPrintTheirFailureValuesAndExitOne) {
    CliProbe p(extremesState());
    p.lose({12, 31});
    auto r = p.run("current");
    EXPECT_EQ(r.exitCode, 1);
    // A failed read counts as -1. Voltage and frequency are printed in tenths, which makes it
    // -0.1, while the temperature shows it as -1.
    EXPECT_EQ(r.out, "Volts: -0.1\nFrequency: -0.1\nTemperature: -1\nExternal Temperature: N/C\n");
    EXPECT_NE(r.err, "");
    r = p.run("maxmin");
    EXPECT_EQ(r.exitCode, 1);
    // The lost extreme leaves its line empty after the colon, and the lines that follow still
    // appear.
    EXPECT_NE(r.out.find("\nVoltage Min:\nFrequency Max: 61.2"), std::string::npos) << r.out;
}

// Values that differ from the steady state's, so that a key printed or written from the wrong
// field shows. The location holds a single backslash and the body a CR LF, which the client has to
// escape. Options 6 is 4 for authentication plus 2 for including the measurements; the location is
// not included.
sim::ProbeState distinctState() {
    sim::ProbeState s = OperationsFixture::steadyState(ProbeModel::Net);
    s.location = "Panel \\B";
    s.voltageAlarm = 0;
    s.temperatureHigh = 101;
    s.externalLow = -20;
    s.inputPolarity = 1;
    s.emailAddress1 = "ops@example.org";
    s.emailBody = "Line one\r\nLine two";
    s.smtpServer = "10.0.0.1";
    s.emailPassword = "s3cret!";
    s.emailOptions = 6;
    return s;
}

TEST(OperationsCli, SettingsPrintsEveryKeyInOrder) {
    CliProbe p(distinctState());
    p.state([](sim::ProbeState& s) { s.clockOffset = -100000000; });
    auto r = p.run("settings");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The clock's value moves on during the test, so the fixed text stops just before it and the
    // rest of that line is skipped.
    const std::string head = "serial=00012345\nversion=3.07\nclock=";
    ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    const std::string rest = r.out.substr(r.out.find('\n', head.size()) + 1);
    // A backslash prints doubled and CR LF as \r\n, so that each setting stays on one line. The
    // password shows as "set", never as its text.
    EXPECT_EQ(rest,
              "location=Panel \\\\B\n"
              "voltage.high=132\nvoltage.low=108\nvoltage.alarm=0\n"
              "frequency.high=61.0\nfrequency.low=59.0\nfrequency.alarm=1\n"
              "temperature.high=101F\ntemperature.low=40F\ntemperature.alarm=1\n"
              "log_voltage_nightly=0\n"
              "external.high=90F\nexternal.low=-20F\nexternal.alarm=0\n"
              "input_normally_closed=1\n"
              "network.enabled=1\nnetwork.dhcp=0\nnetwork.address=192.168.1.50\n"
              "network.netmask=255.255.255.0\nnetwork.gateway=192.168.1.1\n"
              "network.dns=192.168.1.1\nnetwork.port=2300\n"
              "email.address1=ops@example.org\nemail.address2=\nemail.reply_to=\n"
              "email.subject=Kerrova alarm\nemail.body=Line one\\r\\nLine two\n"
              "email.smtp_server=10.0.0.1\nemail.smtp_port=25\nemail.username=\n"
              "email.password=set\nemail.authentication=1\nemail.include_location=0\n"
              "email.include_measurements=1\n");
    // Checked before the second run, whose requests would be added to the same record.
    EXPECT_EQ(p.series(), join({kConnect, kNetReads}));

    TempDir dir;
    // The file may be empty: its presence in the working directory selects Celsius. 101F is 38.3
    // and prints as 38C.
    writeFile(dir.file("Celcius"), "");
    r = p.run("settings", "", dir.path());
    EXPECT_NE(r.out.find("\ntemperature.high=38C\n"), std::string::npos) << r.out;
}

TEST(OperationsCli, UnreadSettingsPrintAQuestionMark) {
    CliProbe p(distinctState());
    // Three lost opcodes cost more than three keys, because one read can carry several, as 18 does
    // for the voltage limits and their alarm. Unread keys print "?", except input_normally_closed,
    // which prints "unknown"; keys read by other requests keep their values.
    p.lose({18, 88, 53});
    auto r = p.run("settings");
    EXPECT_EQ(r.exitCode, 1);
    for (const char* line :
         {"\nvoltage.high=?\n", "\nvoltage.alarm=?\n", "\ninput_normally_closed=unknown\n",
          "\nemail.body=Line one\\r\\nLine two\n", "\nemail.smtp_server=?\n",
          "\nemail.password=?\n", "\nemail.include_measurements=?\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    // Standard error names the unread keys, so the failure shows there as well as in the listing.
    EXPECT_NE(r.err.find("voltage.high"), std::string::npos) << r.err;
}

// Everything is read first and then written back once. The values must survive this round trip
// unchanged, the backslash, the CR LF and the password included.
TEST(OperationsCli, ConfigureWithoutChangesWritesTheSeriesOnce) {
    // The option adds one write, 7, between 75 and 39; the order is otherwise the same.
    const std::pair<std::string, std::vector<int>> cases[] = {
        {"", kNetWrites},
        {"--set-time", {17, 19, 21, 23, 89, 75, 7,  39, 41, 43,  46, 48,
                        79, 50, 52, 54, 56, 58, 72, 74, 60, 200, 201}},
    };
    for (const auto& [options, writes] : cases) {
        CliProbe p(distinctState());
        auto r = p.run("configure", options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(p.series(), join({kConnect, kNetReads, writes})) << options;
        p.state([](sim::ProbeState& s) {
            EXPECT_EQ(s.temperatureHigh, 101);
            EXPECT_EQ(s.location, "Panel \\B");
            EXPECT_EQ(s.emailBody, "Line one\r\nLine two");
            EXPECT_EQ(s.emailPassword, "s3cret!");
            EXPECT_EQ(s.smtpAddress, 0x0A000001);
        });
    }
}

TEST(OperationsCli, ConfigureAppliesTheChanges) {
    CliProbe p(distinctState());
    TempDir dir;
    writeFile(dir.file("Celcius"), "");
    // The shell's single quotes keep backslashes, so the client gets Hall\\7 and a\nb and undoes
    // the escapes: one backslash, and a line feed without a carriage return. That is the reverse
    // of what settings prints.
    auto r = p.run("configure",
                   "temperature.high=30 external.low=14F frequency.high=59.85 voltage.alarm=1 "
                   "network.dns=10.1.2.3 email.smtp_server=192.168.1.20 'location=Hall\\\\7' "
                   "'email.body=a\\nb'",
                   dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    p.state([](sim::ProbeState& s) {
        // A number without a unit follows the mode: 30 × 9 ÷ 5 + 32 = 86. The F in 14F overrides
        // the mode, so that value is stored as it is.
        EXPECT_EQ(s.temperatureHigh, 86);  // 30 in Celsius mode
        EXPECT_EQ(s.externalLow, 14);
        // Stored in tenths; the 5 hundredths of 59.85 are dropped, not rounded up to 599.
        EXPECT_EQ(s.frequencyHigh, 598);
        EXPECT_EQ(s.voltageAlarm, 1);
        EXPECT_EQ(s.dnsServer, 0x0A010203);
        EXPECT_EQ(s.smtpServer, "192.168.1.20");
        EXPECT_EQ(s.smtpAddress, 0xC0A80114);
        EXPECT_EQ(s.location, "Hall\\7");
        EXPECT_EQ(s.emailBody, "a\nb");
        // Untouched values go back as they were read.
        EXPECT_EQ(s.temperatureLow, 40);
        // configure writes whole groups, so an unchanged value is sent again too; it must be the
        // one just read, not a default.
        EXPECT_EQ(s.inputPolarity, 1);
    });
}

TEST(OperationsCli, PasswordComesOnlyFromAFileAndIsNeverPrinted) {
    CliProbe p;
    TempDir dir;
    // The first line without its line end is the password; later lines are ignored.
    writeFile(dir.file("pw"), "Tr0ub4dor&3\nsecond line\n");
    auto r = p.run("configure", "--password-file " + dir.file("pw") + " email.authentication=1");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    p.state([](sim::ProbeState& s) {
        EXPECT_EQ(s.emailPassword, "Tr0ub4dor&3");
        // Bit 4 of the options is the authentication flag; the other bits are not looked at here.
        EXPECT_EQ(s.emailOptions & 4, 4);
    });
    r = p.run("settings");
    EXPECT_NE(r.out.find("\nemail.password=set\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Tr0ub4dor"), std::string::npos);
    EXPECT_EQ(r.err.find("Tr0ub4dor"), std::string::npos);
    const std::string trace = builtProgram("kerrova-cli");
    EXPECT_EQ(readFile(trace.substr(0, trace.rfind('/')) + "/usblog.txt").find("Tr0ub4dor"),
              std::string::npos);
}

TEST(OperationsCli, ASettingWhoseReadFailedIsLeftAloneAndNamed) {
    CliProbe p(distinctState());
    // Losing 18 hides the voltage group, losing 40 hides the netmask, gateway and DNS settings. A
    // write needs the values of its group, so 19, 41 and 43 must not be sent: they would put
    // unknown values into the probe.
    p.lose({18, 40});
    auto r = p.run("configure", "voltage.high=140 location=Yard");
    // Status 1 although the location was written: a run that left something out is not a success.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("voltage.high voltage.low voltage.alarm network.netmask "
                         "network.gateway network.dns"),
              std::string::npos)
        << r.err;
    const auto s = p.series();
    EXPECT_EQ(std::count(s.begin(), s.end(), 19), 0);
    EXPECT_EQ(std::count(s.begin(), s.end(), 41), 0);
    EXPECT_EQ(std::count(s.begin(), s.end(), 43), 0);
    // The rest of the series still runs to its end, so the changes that could be made take effect.
    EXPECT_EQ(std::vector<int>(s.end() - 2, s.end()), (std::vector<int>{200, 201}));
    p.state([](sim::ProbeState& st) {
        EXPECT_EQ(st.voltageHigh, 132);
        EXPECT_EQ(st.location, "Yard");
    });
}

TEST(OperationsCli, CalibrateRunsTheSeriesAndClearsTheLog) {
    CliProbe p(OperationsFixture::steadyState(ProbeModel::Net));
    auto r = p.run("calibrate", "--yes --volts 125 --internal 76");
    // The steady probe reads 120.4 V and 75F; the true values given are 125 V and 76F. The second
    // makes the temperature adder 1.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              // The multiplier 34 becomes 1250 × 34 ÷ 1204 = 35: 1204 × 35 ÷ 34 tenths.
              "Present Voltage reading is 123.9\n"
              "Present temperature reading is 76\n"
              "Present external temperature probe reading is 72\n");
    // The procedure's own requests. 3, which also clears the log in the clear command, comes at
    // the start and again near the end; 7 sets the clock, as in configure --set-time.
    std::vector<int> ok = {3, 24, 28, 86, 19, 21, 25, 12, 25, 29, 87, 24};
    ok.insert(ok.end(), 8, 12);
    ok.insert(ok.end(), {25, 12, 7, 3, 200, 36, 12, 12});
    // Sent after connecting and before the procedure: 13, nine times 12, then 77. Kept apart from
    // the procedure so that a change in either shows where it belongs.
    std::vector<int> creation = {13};
    creation.insert(creation.end(), 9, 12);
    creation.push_back(77);
    EXPECT_EQ(p.series(), join({kConnect, creation, ok}));
    p.state([](sim::ProbeState& s) {
        EXPECT_EQ(s.voltMultiplier, 35);
        EXPECT_EQ(s.temperatureAdder, 1);
        // The log is not empty after being cleared: one record is left in it.
        ASSERT_EQ(s.log.size(), 1u);
    });
}

// The calibration write 25 builds on what 24 reads, so without an answer it is left out and
// reported. The run still goes on to 200, and --no-set-time keeps 7 away.
TEST(OperationsCli, CalibrateWritesNothingItCouldNotRead) {
    CliProbe p;
    p.lose({24});
    auto r = p.run("calibrate", "--yes --no-set-time");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("voltage calibration not written"), std::string::npos) << r.err;
    const auto s = p.series();
    EXPECT_EQ(std::count(s.begin(), s.end(), 25), 0);
    EXPECT_EQ(std::count(s.begin(), s.end(), 7), 0);
    EXPECT_EQ(std::count(s.begin(), s.end(), 200), 1);
}

TEST(OperationsCli, CalibrateOnAFactoryBench) {
    CliProbe p;
    TempDir bench;
    // The directory named by KERROVA_FACTORY_DIR with this file in it, even empty, unlocks
    // --serial, --voltage-adder and --keep-log. Without it they are usage errors, as the cases of
    // UsageErrorsSendNothing show.
    writeFile(bench.file("SerialNum.txt"), "");
    auto r = p.run("calibrate", "--yes --serial 4711 --voltage-adder 60 --keep-log", ".",
                   "KERROVA_FACTORY_DIR=" + bench.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto s = p.series();
    // With --keep-log neither of the procedure's two clears is sent.
    EXPECT_EQ(std::count(s.begin(), s.end(), 3), 0);
    p.state([](sim::ProbeState& st) {
        EXPECT_EQ(st.serialNumber, 4711);
        EXPECT_EQ(st.voltAdder, 60);
    });
}

TEST(OperationsCli, UsageErrorsSendNothing) {
    // Besides malformed values these hold keys that settings prints but nobody may set (serial,
    // version, clock), a password on the command line, which other users could see in the process
    // list, and a voltage of zero or less, which gives no usable multiplier.
    const char* const cases[] = {
        "current --now",
        "maxmin --reset=1",
        "clear",
        "clear --hold --now",
        "settings --all",
        "configure voltage.high=abc",
        "configure voltage.alarm=2",
        "configure frequency.high=1e3",
        "configure temperature.high=30K",
        "configure network.address=10.0.0",
        "configure serial=1",
        "configure version=9",
        "configure clock=now",
        "configure colour=red",
        "configure location",
        "configure email.password=hunter2",
        "configure --password-file /nonexistent/pw",
        "calibrate",
        "calibrate --yes --volts abc",
        "calibrate --yes --volts 0",
        "calibrate --yes --volts 0.0",
        "calibrate --yes --volts -120",
        "calibrate --yes --internal 7.5",
        "calibrate --yes --serial 5",
        "calibrate --yes --keep-log",
        "calibrate --yes --voltage-adder 52",
    };
    CliProbe p;
    for (const char* c : cases) {
        const std::string line = c;
        // The device has to come between the command and its arguments, so the line is split at
        // its first space.
        const size_t space = line.find(' ');
        auto r = p.run(line.substr(0, space), space == std::string::npos ? "" : line.substr(space));
        EXPECT_EQ(r.exitCode, 2) << c << ": " << r.err;
        EXPECT_EQ(r.out, "") << c;
        EXPECT_NE(r.err, "") << c;
    }
    // One probe serves all cases, so a count of 0 proves that none of them sent a frame, not even
    // to connect.
    EXPECT_EQ(p.sim.simulator.requestCount(), 0);
    // Without --yes the command prints its warning and stops. The loop above ran it too without a
    // request, so the text does not depend on the probe's answers.
    auto r = p.run("calibrate");
    EXPECT_EQ(r.err,
              "By Clicking \"OK\" button, you are going to make permanent change to the voltage "
              "and temperature calibration on this Kerrova NET.  The accuracy of the unit cannot "
              "be guaranteed after this operation.\n"
              "Please click \"Cancel\" if you are not sure about the calibration process.\n");
}

TEST(OperationsCli, ConnectFailedSendsNothingElse) {
    sim::SimOptions options = SimulatorFixture::recorded();
    CliProbe p;
    // 15 is the last step of connecting, so the run gets no further than that.
    p.lose({15});
    auto r = p.run("configure", "location=Yard");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Connect failed.\n");
    // Unanswered requests are resent, so the number of frames is not fixed; what matters is that
    // no read or write of a setting follows.
    for (int op : p.series()) EXPECT_TRUE(op == 13 || op == 15) << op;
}

TEST(OperationsCli, OverThePseudoTerminal) {
    PtySimulatorFixture f;
    // Without steady readings the exact values expected from current could not be compared.
    f.simulator.withState([](sim::ProbeState& s) { s.steadyReadings = true; });
    const std::string cli = builtProgram("kerrova-cli");
    auto r = runCommand(cli + " current serial:" + f.server.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Volts: 120.4\nFrequency: 60.0\nTemperature: 75\nExternal Temperature: 72\n");
    r = runCommand(cli + " configure serial:" + f.server.path() + " location=Cellar");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = runCommand(cli + " settings serial:" + f.server.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\nlocation=Cellar\n"), std::string::npos) << r.out;
    const auto s = opcodeSeries(f.simulator.received());
    // The record covers all three runs. 201 closes a configure series, so exactly one of them
    // wrote to the probe.
    EXPECT_EQ(std::count(s.begin(), s.end(), 201), 1);
}

TEST(OperationsCli, HelpNamesTheNewCommands) {
    auto r = runCommand(builtProgram("kerrova-cli") + " --help");
    // Each form must appear word for word, including where the options stand relative to DEVICE.
    for (const char* form : {"current DEVICE", "maxmin [--reset] DEVICE", "clear --hold DEVICE",
                             "clear --now DEVICE", "settings DEVICE", "configure DEVICE",
                             "--password-file FILE", "calibrate DEVICE --yes", "CLEARS THE"})
        EXPECT_NE(r.out.find(form), std::string::npos) << form;
}

}  // namespace
