/*
 * Drives the client's protocol code against the simulator inside one process. Most tests go
 * through SimulatedProbe: a call on p() travels over loopback UDP to the server, which passes it
 * to the simulator, and withState() reads or changes the simulator's state behind the protocol's
 * back. The tests of malformed and resent requests hand frames straight to respond(), and the
 * SimulatorFiles tests only load files. The time source and the DeviceManager's celsius flag are
 * shared by the whole process, so a test that depends on them sets them itself.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <cstring>

#include "SimLog.h"
#include "StateFile.h"
#include "base/ByteOrder.h"
#include "base/Clock.h"
#include "devices/DeviceManager.h"
#include "protocol/CommandPeer.h"
#include "protocol/LogFormat.h"
#include "protocol/Opcodes.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// A device of the model on the in-process simulator, connected.
struct SimulatedProbe {
    // Port 0 lets the system choose, so the server must be started before server.port() can be
    // given to the device. Failures are thrown because gtest's fatal assertions cannot be used in
    // a constructor.
    explicit SimulatedProbe(sim::SimModel model = sim::SimModel::Net, size_t records = 0)
        : simulator(options(model, records)), server(simulator) {
        if (!server.start(0)) throw std::runtime_error("simulator did not start");
        device = createNetworkDevice(
            model == sim::SimModel::Net ? ProbeModel::Net : ProbeModel::Original, kLoopback,
            server.port());
        if (device->connect() != 0) throw std::runtime_error("no connection");
    }
    // Static, because it runs in the initializer list before the members exist.
    static sim::SimOptions options(sim::SimModel model, size_t records) {
        sim::SimOptions o;
        o.initial.model = model;
        sim::generateLog(o.initial, records);
        return o;
    }
    ProbeProtocol& p() { return device->protocol; }

    // Every line of the NET log from its start.
    std::vector<std::string> netLog() {
        // Rewinds first, so repeated calls start from the oldest record again. A failed read ends
        // the loop just as the end marker does; callers therefore compare the number of lines with
        // what they expect.
        std::vector<std::string> lines;
        EXPECT_EQ(p().RewindLog(), 0);
        for (;;) {
            LogRecord r;
            if (p().ReadLogRecord(r) != 0 || r.timeStamp == kEndOfLog) break;
            std::string text;
            formatLogRecord(device->firmwareVersion, deviceIntf(device.get()),
                            DeviceManager::instance().celsius, r, text);
            lines.push_back(text);
        }
        return lines;
    }

    // The order of these members matters: the server is built on the simulator, and destruction
    // runs backwards, so the device goes first, then the server, and the simulator last.
    sim::ProbeSimulator simulator;
    sim::UdpProbeServer server;
    std::unique_ptr<ProbeDevice> device;
};

// The length is compared first, because text.size() - tail.size() is unsigned and would wrap
// around for a text shorter than the tail.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The settings are all written before the first is read back, so a setter that overwrites another
// one's value shows up. Neighbouring settings get different values for the same reason.
TEST(SimulatedProbe, EverySettingWrittenReadsBackEqual) {
    SimulatedProbe probe;
    ProbeProtocol& p = probe.p();
    ASSERT_EQ(p.SetSerialNumber(87654321), 0);
    ASSERT_EQ(p.SetVoltageLimits(140, 95, false), 0);
    ASSERT_EQ(p.SetFrequencyLimits(615, 585, true), 0);
    ASSERT_EQ(p.SetTemperatureLimits(-5, -30, true, true), 0);
    ASSERT_EQ(p.SetExternalTemperatureLimits(120, -20, true), 0);
    ASSERT_EQ(p.SetDigitalInputPolarity(1), 0);
    // 4000000000 is above the largest int32_t, 2147483647, so the multiplier must stay unsigned
    // all the way, while the adder must keep its sign.
    ASSERT_EQ(p.SetVoltageCalibration(4000000000u, -300, true), 0);
    ASSERT_EQ(p.SetTemperatureCalibration(1234, -7), 0);
    ASSERT_EQ(p.SetExternalTemperatureCalibration(4321, 7), 0);
    ASSERT_EQ(p.SetLocation("Basement, rack 4 / main feed"), 0);
    ASSERT_EQ(p.SetEmailAddress1("ops@example.com"), 0);
    ASSERT_EQ(p.SetEmailAddress2("second.person@example.org"), 0);
    ASSERT_EQ(p.SetReplyToAddress("noreply@example.com"), 0);
    ASSERT_EQ(p.SetEmailSubject("Power alarm"), 0);
    ASSERT_EQ(p.SetEmailBody(""), 0);
    ASSERT_EQ(p.SetSmtpServer("smtp.example.com"), 0);
    ASSERT_EQ(p.SetSmtpServerAddress(0x0A000001), 0);
    ASSERT_EQ(p.SetSmtpPort(2525), 0);
    ASSERT_EQ(p.SetEmailOptions(email::kAuthentication), 0);
    // The longest user name that can be sent; TextsAtTheirLimits shows that 255 characters are
    // refused.
    const std::string longUser(254, 'u');
    ASSERT_EQ(p.SetEmailUserName(longUser), 0);
    ASSERT_EQ(p.SetEmailPassword("s3cr3t!pa55"), 0);
    ASSERT_EQ(p.SetNetworkSettings({0xC0A8020A, 4000, 0, 1}), 0);
    ASSERT_EQ(p.SetNetmaskGateway(0xFFFF0000u, 0xC0A80201u), 0);
    ASSERT_EQ(p.SetDnsServer(0x01010101u), 0);
    ASSERT_EQ(p.CommitSettings(), 0);

    int32_t serial = 0, high = 0, low = 0, enabled = 0, nightly = 0, polarity = 0;
    ASSERT_EQ(p.GetSerialNumber(serial), 0);
    EXPECT_EQ(serial, 87654321);
    ASSERT_EQ(p.GetVoltageLimits(high, low, enabled), 0);
    EXPECT_EQ(std::vector<int32_t>({high, low, enabled}), std::vector<int32_t>({140, 95, 0}));
    ASSERT_EQ(p.GetFrequencyLimits(high, low, enabled), 0);
    EXPECT_EQ(std::vector<int32_t>({high, low, enabled}), std::vector<int32_t>({615, 585, 1}));
    ASSERT_EQ(p.GetTemperatureLimits(high, low, enabled, nightly), 0);
    EXPECT_EQ(std::vector<int32_t>({high, low, enabled, nightly}),
              std::vector<int32_t>({-5, -30, 1, 1}));
    ASSERT_EQ(p.GetExternalTemperatureLimits(high, low, enabled), 0);
    EXPECT_EQ(std::vector<int32_t>({high, low, enabled}), std::vector<int32_t>({120, -20, 1}));
    ASSERT_EQ(p.GetDigitalInputPolarity(polarity), 0);
    EXPECT_EQ(polarity, 1);

    uint32_t multiplier = 0;
    int32_t adder = 0;
    ASSERT_EQ(p.GetVoltageCalibration(multiplier, adder), 0);
    EXPECT_EQ(multiplier, 4000000000u);
    EXPECT_EQ(adder, -300);
    ASSERT_EQ(p.GetTemperatureCalibration(multiplier, adder), 0);
    EXPECT_EQ(multiplier, 1234u);
    EXPECT_EQ(adder, -7);
    ASSERT_EQ(p.GetExternalTemperatureCalibration(multiplier, adder), 0);
    EXPECT_EQ(multiplier, 4321u);
    EXPECT_EQ(adder, 7);

    char location[80];
    ASSERT_EQ(p.GetLocation(location, sizeof location), 0);
    EXPECT_STREQ(location, "Basement, rack 4 / main feed");
    std::string text;
    ASSERT_EQ(p.GetEmailAddress1(text), 0);
    EXPECT_EQ(text, "ops@example.com");
    ASSERT_EQ(p.GetEmailAddress2(text), 0);
    EXPECT_EQ(text, "second.person@example.org");
    ASSERT_EQ(p.GetReplyToAddress(text), 0);
    EXPECT_EQ(text, "noreply@example.com");
    ASSERT_EQ(p.GetEmailSubject(text), 0);
    EXPECT_EQ(text, "Power alarm");
    ASSERT_EQ(p.GetEmailBody(text), 0);
    EXPECT_EQ(text, "");
    ASSERT_EQ(p.GetSmtpServer(text), 0);
    EXPECT_EQ(text, "smtp.example.com");
    int32_t port = 0, options = 0;
    ASSERT_EQ(p.GetSmtpPort(port), 0);
    EXPECT_EQ(port, 2525);
    ASSERT_EQ(p.GetEmailOptions(options), 0);
    EXPECT_EQ(options, email::kAuthentication);
    ASSERT_EQ(p.GetEmailUserName(text), 0);
    EXPECT_EQ(text, longUser);
    ASSERT_EQ(p.GetEmailPassword(text), 0);
    EXPECT_EQ(text, "s3cr3t!pa55");
    // The mail server's numeric address is checked in the simulator's state, not through a
    // protocol call.
    EXPECT_EQ(probe.simulator.withState([](sim::ProbeState& s) { return s.smtpAddress; }),
              0x0A000001);

    NetworkSettings net;
    ASSERT_EQ(p.GetNetworkSettings(net), 0);
    EXPECT_EQ(net.address, 0xC0A8020Au);
    EXPECT_EQ(net.port, 4000);
    EXPECT_EQ(net.networkEnabled, 0);
    EXPECT_EQ(net.dhcpEnabled, 1);
    uint32_t mask = 0, gateway = 0, dns = 0;
    ASSERT_EQ(p.GetNetmaskGateway(mask, gateway), 0);
    EXPECT_EQ(mask, 0xFFFF0000u);
    EXPECT_EQ(gateway, 0xC0A80201u);
    ASSERT_EQ(p.GetDnsServer(dns), 0);
    EXPECT_EQ(dns, 0x01010101u);
}

TEST(SimulatedProbe, TextsAtTheirLimits) {
    SimulatedProbe probe;
    ProbeProtocol& p = probe.p();
    const std::string longest(255, 'L');
    ASSERT_EQ(p.SetLocation(longest), 0);
    // The document reads at most 39 characters, the configure sheet 79.
    char header[40], sheet[80];
    // The buffer size includes the closing zero byte, so 40 bytes hold 39 characters and the rest
    // of the 255 is cut off.
    ASSERT_EQ(p.GetLocation(header, sizeof header), 0);
    EXPECT_EQ(std::string(header), longest.substr(0, 39));
    ASSERT_EQ(p.GetLocation(sheet, sizeof sheet), 0);
    EXPECT_EQ(std::string(sheet), longest.substr(0, 79));
    // Multiples of 7 end with a piece holding only the zero byte.
    for (const std::string& text : {std::string(""), std::string(7, 'x'), std::string(14, 'y')}) {
        ASSERT_EQ(p.SetEmailSubject(text), 0);
        // Starts with other text so that the empty subject passes only if the getter really
        // replaces the string.
        std::string read = "junk";
        ASSERT_EQ(p.GetEmailSubject(read), 0);
        EXPECT_EQ(read, text);
    }
    // Too long to travel: not sent, nothing changed on the probe.
    EXPECT_EQ(p.SetEmailUserName(std::string(255, 'u')), 1);
    // The result 1 marks a text refused for its length. The read below must still find the 14
    // characters written last by the loop.
    EXPECT_EQ(p.SetEmailSubject(std::string(256, 's')), 1);
    std::string read;
    ASSERT_EQ(p.GetEmailSubject(read), 0);
    EXPECT_EQ(read, std::string(14, 'y'));
}

TEST(SimulatedProbe, ClockRunsFromTheTimeSet) {
    // March 15 is in summer time, four hours behind UTC, so 14:30:05 UTC is 10:30:05 local time.
    // Declared before the probe, the object sets the clock before the simulator starts and
    // outlives it.
    ZoneAndClock zone("EST5EDT", utcTime(2013, 3, 15, 14, 30, 5));
    SimulatedProbe probe;
    probe.device->firmwareVersion = "3.10";
    // Puts the probe's clock one day ahead, which is why the first reading says March 16. SetTime
    // must remove that difference.
    probe.simulator.withState([](sim::ProbeState& s) { return s.clockOffset = 86400; });
    char text[40];
    ASSERT_EQ(probe.p().GetTime(text, sizeof text), 0);
    EXPECT_STREQ(text, "03/16/2013 10:30:05 AM");
    ASSERT_EQ(probe.p().SetTime(), 0);
    // The zone is kept as its standard offset, five hours west, although four apply on this date.
    EXPECT_EQ(probe.simulator.withState([](sim::ProbeState& s) { return s.zoneHoursWest; }), 5);
    zone.setNow(utcTime(2013, 3, 15, 14, 31, 10));
    ASSERT_EQ(probe.p().GetTime(text, sizeof text), 0);
    EXPECT_STREQ(text, "03/15/2013 10:31:10 AM");
}

TEST(SimulatedProbe, ReadingsVaryAndMaxMinFollowThem) {
    SimulatedProbe probe;
    probe.device->firmwareVersion = "3.10";
    ProbeProtocol& p = probe.p();
    // Restarts the extremes, so that the maximum read later comes from the readings this loop
    // collects.
    ASSERT_EQ(p.ResetMaxMin(), 0);
    int32_t lowest = 1 << 30, highest = 0;
    for (int i = 0; i < 30; ++i) {
        Readings r;
        ASSERT_EQ(p.GetReadings(r), 0);
        // Voltage and frequency are in tenths: 1204 is 120.4 V and 600 is 60.0 Hz.
        EXPECT_NEAR(r.voltage, 1204, 5);
        EXPECT_NEAR(r.frequency, 600, 1);
        EXPECT_NEAR(r.temperature, 75, 1);
        EXPECT_EQ(r.loggingSuspended, 0);
        lowest = std::min(lowest, r.voltage);
        highest = std::max(highest, r.voltage);
    }
    EXPECT_LT(lowest, highest);
    char text[80];
    ASSERT_EQ(p.GetVoltageMax(text, sizeof text), 0);
    // The text gives whole volts, rounded: 1207 gives (1207 + 5) / 10 = 121, and 1204 gives 120.
    // atoi stops at the first character after the number, so the time that follows does no harm.
    EXPECT_EQ(std::atoi(text), (highest + 5) / 10);
    EXPECT_NE(std::strstr(text, " at "), nullptr);
    ASSERT_EQ(p.GetFrequencyMin(text, sizeof text), 0);
    EXPECT_GE(std::atof(text), 59.9);
    int32_t external = 0;
    ASSERT_EQ(p.GetExternalTemperature(external), 0);
    EXPECT_NEAR(external, 72, 1);
}

TEST(SimulatedProbe, ClearSuspendAndPowerCycle) {
    SimulatedProbe probe(sim::SimModel::Net, 50);
    // formatLogRecord takes the version from the device, so it is fixed here before netLog()
    // formats a line.
    probe.device->firmwareVersion = "3.10";
    ProbeProtocol& p = probe.p();
    EXPECT_EQ(probe.netLog().size(), 50u);
    ASSERT_EQ(p.ClearLog(), 0);
    // Suspended only after the clear, whose own record is in the log by then. Reading the log must
    // still work while logging is suspended.
    ASSERT_EQ(p.SuspendLogging(), 0);
    auto lines = probe.netLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(endsWith(lines[0], " event=LOG HAS BEEN CLEARED")) << lines[0];
    Readings r;
    ASSERT_EQ(p.GetReadings(r), 0);
    EXPECT_EQ(r.loggingSuspended, 1);

    ASSERT_EQ(p.ResetProbe(), 0);  // the simulated power-on
    ASSERT_EQ(p.GetReadings(r), 0);
    EXPECT_EQ(r.loggingSuspended, 0);
    lines = probe.netLog();
    // The record of the clear plus the two the power cycle adds; the restart also ended the
    // suspension.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(endsWith(lines[1], " event=POWER OFF"));
    EXPECT_TRUE(endsWith(lines[2], " event=POWER ON"));
}

TEST(SimulatedProbe, OriginalModelLogOverUdp) {
    DeviceManager::instance().celsius = false;
    SimulatedProbe probe(sim::SimModel::Original, 0);
    probe.device->firmwareVersion = "3.10";
    ProbeProtocol& p = probe.p();
    ASSERT_EQ(p.ClearLog(), 0);
    ASSERT_EQ(p.ResetProbe(), 0);  // logs a 0 V low alarm, then POWER ON
    LogRecord record;
    EXPECT_EQ(p.ReadLogRecord(record), -1);  // the original model has no records

    int32_t count = 0;
    ASSERT_EQ(p.StartLogRead(count), 0);
    // One entry from the clear and two from the restart.
    EXPECT_EQ(count, 3);
    std::vector<std::string> lines;
    // fromStart is true for the first entry only. The loop passes the same cleared flag to each
    // call, so the reader can carry it from one entry to the next.
    bool fromStart = true, cleared = false;
    std::string text;
    int result;
    while ((result =
                p.readFlashEntry(deviceIntf(probe.device.get()), DeviceManager::instance().celsius,
                                 fromStart, cleared, text)) == 0) {
        fromStart = false;
        lines.push_back(text);
    }
    // 0 means an entry was read and 1 means the end of the log. Checking for 1 tells a complete
    // read from one that stopped on a failure.
    EXPECT_EQ(result, 1);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "");  // the cleared-log entry read from the start gives no line
    EXPECT_TRUE(endsWith(lines[1], " event=POWER OFF")) << lines[1];
    EXPECT_TRUE(endsWith(lines[2], " event=POWER ON")) << lines[2];
}

TEST(SimulatedProbe, LargeGeneratedLogIsServedInOrder) {
    // The measured time covers generating a million records as well as starting the server and
    // connecting.
    auto start = std::chrono::steady_clock::now();
    SimulatedProbe probe(sim::SimModel::Net, 1000000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // did not hang
    probe.device->firmwareVersion = "3.10";
    ASSERT_EQ(probe.p().RewindLog(), 0);
    LogRecord first, previous;
    ASSERT_EQ(probe.p().ReadLogRecord(first), 0);
    EXPECT_EQ(first.eventCode, 80);
    previous = first;
    for (int i = 0; i < 200; ++i) {
        LogRecord r;
        ASSERT_EQ(probe.p().ReadLogRecord(r), 0);
        // Strictly greater: two records with the same time stamp would fail as well as two in the
        // wrong order.
        EXPECT_GT(r.timeStamp, previous.timeStamp);
        std::string text;
        formatLogRecord(probe.device->firmwareVersion, deviceIntf(probe.device.get()),
                        DeviceManager::instance().celsius, r, text);
        EXPECT_EQ(text.find("unknown"), std::string::npos) << text;
        previous = r;
    }
    int32_t count = 0;
    ASSERT_EQ(probe.p().StartLogRead(count), 0);
    // The count stops at the largest 16-bit value. Cut to its low 16 bits instead, 1000000 would
    // come out as 16960.
    EXPECT_EQ(count, 65535);
}

TEST(SimulatedProbe, NewEventsArriveWhileRunning) {
    // Read by the simulator's thread.
    static std::atomic<std::time_t> now;
    now = std::time(nullptr);
    // The variable is static, so the lambda needs no capture, and the simulator's clock moves only
    // when this test changes it.
    setNowSource([] { return now.load(); });
    sim::SimOptions options;
    options.initial.eventEverySeconds = 10;
    sim::generateLog(options.initial, 5);
    SimulatorFixture f(options);
    auto device = createNetworkDevice(ProbeModel::Net, kLoopback, f.server.port());
    ASSERT_EQ(device->connect(), 0);
    auto size = [&] {
        return f.simulator.withState([](sim::ProbeState& s) { return s.log.size(); });
    };
    EXPECT_EQ(size(), 5u);
    // 35 seconds at one event every 10 make three due events, so the log grows from 5 to 8. The
    // size is taken after an answered request, by which time they must have been added.
    now += 35;
    LogRecord r;
    ASSERT_EQ(device->protocol.ReadLogRecord(r), 0);
    EXPECT_EQ(size(), 8u);
    // Takes the test's own time source out again, so that later tests do not run on a clock that
    // stands still.
    setNowSource(nullptr);
}

// A firmware image with a sound header: name, version, length and both CRCs.
std::vector<uint8_t> image(const char* version, size_t dataSize, bool damage = false) {
    // A bitwise CRC-16 that starts at 0, takes the lowest bit first and uses the reflected
    // polynomial 0x8408. The single byte 1 gives 0x1189.
    auto crc = [](const uint8_t* d, size_t n) {
        uint16_t c = 0;
        for (size_t i = 0; i < n; ++i) {
            c ^= d[i];
            for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0x8408 : c >> 1;
        }
        return c;
    };
    // 64 header bytes followed by the data. The vector starts out zeroed, so the name and the
    // version copied in below are ended by a zero byte without copying one.
    std::vector<uint8_t> file(64 + dataSize);
    std::memcpy(&file[4], "NET probe", 9);
    std::memcpy(&file[36], version, std::strlen(version));
    putU32(&file[44], static_cast<uint32_t>(dataSize));
    for (size_t i = 0; i < dataSize; ++i) file[64 + i] = static_cast<uint8_t>(i * 7);
    // The data's CRC must be stored first: it lies within the 62 bytes that the header's CRC
    // covers.
    putU16(&file[52], crc(&file[64], dataSize));
    putU16(&file[62], crc(file.data(), 62));
    // Byte 100 is data byte 36, flipped after both sums were taken: the header stays sound and
    // only the data's CRC no longer fits. This needs more than 36 data bytes.
    if (damage) file[100] ^= 1;
    return file;
}

// Erases, writes and verifies in that order, since the simulator refuses a block before an erase.
// Returns -1 when a command fails, otherwise the probe's verdict, where 0 means the image is good.
int download(ProbeProtocol& p, const std::vector<uint8_t>& file) {
    if (p.EraseFlash() != 0) return -1;
    // The last block may be shorter: an image of 1000 data bytes is 1064 bytes long, which makes
    // 18 blocks of 57 and one of 38.
    for (size_t offset = 0; offset < file.size(); offset += 57) {
        int n = static_cast<int>(std::min<size_t>(57, file.size() - offset));
        if (p.WriteImageBlock(static_cast<uint32_t>(offset), &file[offset], n) != 0) return -1;
    }
    // Starts at -1, so a verify that left it untouched could not pass for a good image.
    int32_t notVerified = -1;
    if (p.VerifyImage(notVerified) != 0) return -1;
    return notVerified;
}

TEST(SimulatedProbe, FirmwareImageIsKeptAndChecked) {
    SimulatedProbe probe;
    // Without the silence after a reset, the version can be asked for immediately after
    // ResetProbe.
    probe.simulator.withState([](sim::ProbeState& s) { s.firmware.resetSilenceMs = 0; });
    ProbeProtocol& p = probe.p();
    // The damaged image goes first, so the good one also proves that a new erase and download
    // replace what was there.
    EXPECT_EQ(download(p, image("3.11", 1000, true)), 1);
    EXPECT_EQ(download(p, image("3.11", 1000)), 0);
    // Past the flash's end nothing is written.
    uint8_t byte = 0;
    EXPECT_EQ(p.WriteImageBlock(1 << 20, &byte, 1), -1);
    ASSERT_EQ(p.ResetProbe(), 0);
    char version[64];
    ASSERT_EQ(p.GetFirmwareVersion(version, sizeof version), 0);
    // After the reset the probe reports the version from the header of the downloaded image.
    EXPECT_STREQ(version, "3.11");
}

// Requests no program would send are refused; the simulator carries on.
TEST(SimulatedProbe, MalformedRequestsAreRefused) {
    sim::SimOptions options;
    options.initial.model = sim::SimModel::Net;
    sim::ProbeSimulator simulator(options);
    // Each request a new one, as the program numbers them: the same number again
    // would be a resend, answered as before.
    uint8_t sequence = 0;
    // Builds a frame that is zero except for the given bytes, and expects exactly one answer: a
    // refusal carrying the request's sequence number. That number is written after the given
    // bytes, so a caller cannot set byte 1.
    auto refused = [&](std::initializer_list<std::pair<int, uint8_t>> bytes) {
        Frame request{}, out[2];
        for (auto [at, value] : bytes) request[at] = value;
        request[1] = ++sequence;
        EXPECT_EQ(simulator.respond(request, out), 1);
        return out[0][0] == NakAnswer && out[0][1] == sequence;
    };
    EXPECT_TRUE(refused({{0, 250}}));                                         // unknown opcode
    EXPECT_TRUE(refused({{0, opcode::ReadFlashEntry}}));                      // not a NET command
    EXPECT_TRUE(refused({{0, opcode::SetTime}, {2, 13}, {3, 13}, {4, 1}}));   // month 13
    EXPECT_TRUE(refused({{0, opcode::SetTime}, {2, 13}, {3, 1}, {4, 0}}));    // day 0
    EXPECT_TRUE(refused({{0, opcode::WriteImageBlock}, {6, 1}}));             // no erase first
    EXPECT_TRUE(refused({{0, opcode::SetNetworkSettings}, {8, 2}}));          // a flag of 2
    EXPECT_TRUE(refused({{0, opcode::SetEmailSubject}, {2, 14}, {3, 'x'}}));  // out of order
    Frame block{};
    block[0] = opcode::SetEmailUserName;
    block[3] = 7;  // more than six data bytes
    scrambleBlockFrame(block);
    // The frame is scrambled first because the simulator unscrambles what it receives, and the
    // count of 7 has to survive that. Byte 1 is left out because refused() fills it in.
    std::initializer_list<std::pair<int, uint8_t>> scrambled = {
        {0, block[0]}, {2, block[2]}, {3, block[3]}, {4, block[4]}, {5, block[5]},
        {6, block[6]}, {7, block[7]}, {8, block[8]}, {9, block[9]}};
    EXPECT_TRUE(refused(scrambled));
    // With the flash erased, a missing erase can no longer be the reason for the next refusal;
    // only the count of 60 is left.
    Frame eraseRequest{};
    eraseRequest[0] = opcode::EraseFlash;
    Frame out[2];
    simulator.respond(eraseRequest, out);
    EXPECT_TRUE(refused({{0, opcode::WriteImageBlock}, {6, 60}}));  // count above 59
    // A text that never ends is cut off, not grown without bound.
    bool refusedLong = false;
    // Pieces of seven characters without a zero byte. The offset has to fit one byte: 252 still
    // does, while 259 would be sent as 3. The loop ends at the first refusal.
    for (int offset = 0; offset < 280 && !refusedLong; offset += 7) {
        Frame piece{};
        piece[0] = opcode::SetLocation;
        piece[1] = ++sequence;
        piece[2] = static_cast<uint8_t>(offset);
        std::memset(&piece[3], 'z', 7);
        simulator.respond(piece, out);
        refusedLong = out[0][0] == NakAnswer;
    }
    EXPECT_TRUE(refusedLong);
    // The refused text must leave nothing behind: the location is still the one the simulator
    // started with.
    EXPECT_EQ(simulator.withState([](sim::ProbeState& s) { return s.location; }),
              "Simulated probe");
}

// The program resends a request whose answer was lost under the same sequence
// number: the probe answers it again without taking the next record.
TEST(SimulatedProbe, ResendIsAnsweredAgainWithoutRunningTheCommandTwice) {
    sim::SimOptions options;
    // Two records that differ, so an answer shows which of them was read.
    options.initial.log = {{416673005, 80, 0, 75}, {416673065, 17, 132, 75}};
    sim::ProbeSimulator simulator(options);
    auto ask = [&](uint8_t op, uint8_t sequence) {
        Frame request{}, out[2];
        request[0] = op;
        request[1] = sequence;
        EXPECT_EQ(simulator.respond(request, out), 1);
        return out[0];
    };
    ask(opcode::RewindLog, 1);
    const Frame first = ask(opcode::ReadLogRecord, 2);
    // The whole frame must be the same, sequence number included.
    EXPECT_EQ(ask(opcode::ReadLogRecord, 2), first);
    // Leaves out the opcode and the sequence number, which differs between requests, so that only
    // the record itself is compared.
    auto payload = [](const Frame& f) { return std::vector<uint8_t>(f.begin() + 2, f.end()); };
    const Frame second = ask(opcode::ReadLogRecord, 3);
    EXPECT_EQ(second[1], 3);
    EXPECT_NE(payload(second), payload(first));
    // The same sequence number with another opcode is a new request.
    EXPECT_EQ(ask(opcode::RewindLog, 3)[0], opcode::RewindLog);
    // The rewind ran although it reused number 3, so the next read gives the first record again.
    EXPECT_EQ(payload(ask(opcode::ReadLogRecord, 4)), payload(first));
}

TEST(SimulatorFiles, ReplayLogAndStateFile) {
    TempDir dir;
    // Covers both ways to write the time, as a date or as plain seconds, together with a comment,
    // an empty line and a line ending in CR LF.
    writeFile(dir.file("log.txt"),
              "# replayed\n"
              "2013-03-15T14:30:05 17 132 75\n"
              "\n"
              "416673070 40 592 75\r\n");
    std::vector<sim::SimLogEntry> log;
    std::string error;
    ASSERT_TRUE(sim::loadLogFile(dir.file("log.txt"), log, error)) << error;
    ASSERT_EQ(log.size(), 2u);
    // Seconds since the start of 2000: 4822 days of 86400 seconds plus 52205 for 14:30:05 make
    // 416673005.
    EXPECT_EQ(log[0].timeStamp, 416673005u);
    EXPECT_EQ(log[0].eventCode, 17);
    EXPECT_EQ(log[0].value, 132);
    EXPECT_EQ(log[1].timeStamp, 416673070u);
    EXPECT_EQ(log[1].value, 592);

    // In order: a field missing, month 13, a time that is no number, a value beyond 16 bits, and a
    // field too many.
    const char* bad[] = {"2013-03-15T14:30:05 17 132\n", "2013-13-15T14:30:05 17 132 75\n",
                         "x 17 132 75\n", "5 17 70000 75\n", "1 2 3 4 5\n"};
    for (const char* text : bad) {
        writeFile(dir.file("bad.txt"), std::string("0 80 0 70\n") + text);
        EXPECT_FALSE(sim::loadLogFile(dir.file("bad.txt"), log, error)) << text;
        EXPECT_NE(error.find("bad.txt:2:"), std::string::npos) << error;
    }

    writeFile(dir.file("state.txt"),
              "# probe in the lab\n"
              "location = Lab bench 3\n"
              "serial = 4711\n"
              "gateway = 10.0.0.1\n"
              "reading-external = 65535\n");
    sim::ProbeState state;
    ASSERT_TRUE(sim::loadStateFile(dir.file("state.txt"), state, error)) << error;
    EXPECT_EQ(state.location, "Lab bench 3");
    EXPECT_EQ(state.serialNumber, 4711);
    // The dotted address is stored with its first part in the highest byte.
    EXPECT_EQ(state.gateway, 0x0A000001);
    EXPECT_EQ(state.readingExternal, 65535);
    // An unknown key is an error that names the key; it is not skipped.
    writeFile(dir.file("state.txt"), "colour = blue\n");
    EXPECT_FALSE(sim::loadStateFile(dir.file("state.txt"), state, error));
    EXPECT_NE(error.find("colour"), std::string::npos);
}

// A value its frame field cannot carry would reach the program cut to its low bits.
TEST(SimulatorFiles, StateValuesOutsideTheirFieldAreRefusedWithTheLine) {
    TempDir dir;
    struct Case {
        const char* line;
        bool accepted;
    };
    // Several cases sit right at a limit: 65535 passes as an unsigned 16-bit reading, -32768 as a
    // signed adder, and 4294967295 as a 32-bit serial number. Cut to 16 bits, 70000 would arrive
    // as 4464.
    const Case cases[] = {
        {"reading-external = 70000", false},
        {"reading-external = 65535", true},
        {"reading-temperature = -40", true},
        {"reading-temperature = 40000", false},
        {"udp-port = 65536", false},
        {"voltage-alarm = 256", false},
        {"network-enabled = 2", false},
        {"external-low = -32769", false},
        {"serial = 4294967295", true},
        {"serial = 4294967296", false},
        {"serial = -1", false},
        {"volt-adder = -32768", true},
    };
    for (const Case& c : cases) {
        writeFile(dir.file("state.txt"), std::string("# lab\nlocation = Bench\n") + c.line + "\n");
        sim::ProbeState state;
        std::string error;
        EXPECT_EQ(sim::loadStateFile(dir.file("state.txt"), state, error), c.accepted) << c.line;
        if (!c.accepted) {
            EXPECT_NE(error.find("state.txt:3: bad value"), std::string::npos) << error;
        }
    }
}

}  // namespace
