/*
 * Checks the text made from probe log data, from a single temperature up to whole lines read from
 * a scripted peer. The first tests call the formatters directly; the later ones queue raw entries
 * in the peer and let a device's protocol object fetch them with readFlashEntry until the result
 * is not 0. That call may read one entry ahead, so its outcome can depend on earlier calls on the
 * same protocol object. The unit setting sits in the DeviceManager singleton and the expected time
 * stamps are in UTC, so tests that compare whole lines install that zone first.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <deque>

#include "base/ByteOrder.h"
#include "devices/DeviceManager.h"
#include "protocol/CommandPeer.h"
#include "protocol/DeviceIntf.h"
#include "protocol/KerrovaNetIntf.h"
#include "protocol/KerrovaOrigIntf.h"
#include "protocol/LogFormat.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// Selects the temperature unit for one test and puts Fahrenheit back.
struct Unit {
    explicit Unit(bool celsius) { DeviceManager::instance().celsius = celsius; }
    // Writes false rather than the earlier value, so an outer Unit(true) would no longer hold once
    // an inner Unit ends. As a destructor it also runs when a failed ASSERT leaves the test early.
    ~Unit() { DeviceManager::instance().celsius = false; }
};

TEST(FormatTemperature, BothModelsBothUnits) {
    struct Case {
        int32_t fahrenheit;
        const char* originalF;
        const char* originalC;
        const char* netF;
        const char* netC;
    };
    const Case cases[] = {
        {72, "72F", "22C", "72F", "22C"},    {32, "32F", "0C", "32F", "0C"},
        {212, "??", "??", "212F", "100C"},   {0, "0F", "-17C", "0F", "-17C"},
        {31, "31F", "0C", "31F", "0C"},      {-1, "-1F", "-17C", "-1F", "-17C"},
        {140, "140F", "60C", "140F", "60C"}, {141, "??", "??", "141F", "61C"},
        {255, "??", "??", "255F", "124C"},   {-40, "-40F", "-39C", "-40F", "-39C"},
    };
    KerrovaOrigIntf original;
    KerrovaNetIntf net;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fahrenheit);
        {
            Unit unit(false);
            EXPECT_EQ(original.temperatureText(c.fahrenheit, false), c.originalF);
            EXPECT_EQ(net.temperatureText(c.fahrenheit, false), c.netF);
        }
        Unit unit(true);
        EXPECT_EQ(original.temperatureText(c.fahrenheit, true), c.originalC);
        EXPECT_EQ(net.temperatureText(c.fahrenheit, true), c.netC);
    }
}

TEST(FormatTemperature, StaysWithinTheCallersBuffer) {
    Unit unit(false);
    KerrovaNetIntf net;
    // The formatter is told of 3 bytes, so the fourth is a guard: the text is cut to "-2" plus its
    // terminator, and the last x must survive.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    net.formatTemperature(-2000000000, false, buffer, 3);
    EXPECT_STREQ(buffer, "-2");
    EXPECT_EQ(buffer[3], 'x');
    char huge[30];
    Unit celsius(true);
    net.formatTemperature(2147483647, true, huge, sizeof huge);  // no overflow on the way
    // (2147483647 - 32) * 5 / 9 is about 1193046452.8, which rounds to this. The product with 5 is
    // about 10.7 billion, far beyond 32 bits.
    EXPECT_STREQ(huge, "1193046453C");
}

TEST(DeviceIntf, OneInstancePerModel) {
    auto original = createNetworkDevice(ProbeModel::Original, kLoopback, 1);
    auto net = createNetworkDevice(ProbeModel::Net, kLoopback, 1);
    EXPECT_NE(dynamic_cast<const KerrovaOrigIntf*>(deviceIntf(original.get())), nullptr);
    EXPECT_NE(dynamic_cast<const KerrovaNetIntf*>(deviceIntf(net.get())), nullptr);
    // Two lookups must give the same pointer, not merely the same type: the interface object is
    // shared between calls.
    EXPECT_EQ(deviceIntf(net.get()), deviceIntf(net.get()));
    EXPECT_EQ(deviceIntf(nullptr), nullptr);
    // The model is looked up afresh on each call, so a value outside the known models turns a
    // device that had an interface into one without.
    net->model = static_cast<ProbeModel>(7);
    EXPECT_EQ(deviceIntf(net.get()), nullptr);
}

// A device of the given model whose time stamps are formatted without correction.
std::unique_ptr<ProbeDevice> formattingDevice(ProbeModel model, uint16_t port = 1) {
    auto device = createNetworkDevice(model, kLoopback, port);
    device->firmwareVersion = "3.10";
    return device;
}

// The same moment as the text in kWhen, which holds only while the zone is UTC. A change to one
// needs the same change to the other.
const uint32_t kMarch15 = probeTime(2013, 3, 15, 14, 30, 5);
const char* const kWhen = "03/15/2013 02:30:05 PM event=";

LogRecord record(uint16_t code, uint16_t value, uint16_t temperature, uint32_t stamp = kMarch15) {
    LogRecord r;
    r.timeStamp = stamp;
    r.value = value;
    r.eventCode = code;
    r.temperature = temperature;
    // The round trip through a frame fills the payload bytes as a received record would have them;
    // dumpOf and the dump of unknown codes read those bytes, not the fields set above.
    Frame frame{};
    encodeLogRecord(r, frame);
    return decodeLogRecord(frame);
}

// " %02X" of the 64 payload bytes of a record.
std::string dumpOf(const LogRecord& r) {
    std::string text;
    // Room for a space, two hex digits and the terminator, exactly what one byte needs.
    char item[4];
    for (uint8_t b : r.payload) {
        std::snprintf(item, sizeof item, " %02X", b);
        text += item;
    }
    return text;
}

TEST(FormatLogRecord, EventTextsAndTails) {
    ZoneAndClock zone("UTC");
    Unit unit(false);
    auto device = formattingDevice(ProbeModel::Net);
    struct Case {
        uint16_t code, value, temperature;
        std::string tail;
    };
    // The code decides what value means: 592 is tenths of a hertz and prints as 59.2Hz, while for
    // codes 96 and 104 value is itself the temperature and the temperature field is ignored. It is
    // taken as unsigned, so 0xFFF6 prints as 65526F and not as -10F.
    const Case cases[] = {
        {17, 132, 75, "VOLTAGE HIGH ALARM 132Vac temperature=75F"},
        {40, 592, 75, "FREQUENCY LOW PEAK 59.2Hz temperature=75F"},
        {49, 0, 98, "TEMPERATURE HIGH ALARM temperature=98F"},
        {48, 0, 70, "TEMPERATURE NORMAL temperature=70F"},
        {64, 1, 2, "POWER ON"},
        {66, 0, 0, "POWER OFF"},
        {80, 0, 0, "LOG HAS BEEN CLEARED"},
        {96, 72, 75, "EXTERNAL TEMPERATURE NORMAL temperature=72F"},
        {104, 0xFFF6, 75, "EXTERNAL TEMPERATURE LOW PEAK temperature=65526F"},
        {108, 0, 0, "EXTERNAL TEMP PROBE DISCONNECTED"},
        {112, 0, 0, "SOFTWARE ERROR - REBOOTED"},
        {255, 1, 150, "DIGITAL INPUT 1 LOG 1Vac temperature=150F"},
    };
    for (const Case& c : cases) {
        // Starts non-empty to show that the formatter replaces the text instead of appending to
        // it.
        std::string text = "old";
        formatLogRecord(device->firmwareVersion, deviceIntf(device.get()),
                        DeviceManager::instance().celsius, record(c.code, c.value, c.temperature),
                        text);
        EXPECT_EQ(text, kWhen + c.tail);
    }
}

TEST(FormatLogRecord, UnknownCodesAndBadTimeStampsAreDumped) {
    ZoneAndClock zone("UTC");
    auto device = formattingDevice(ProbeModel::Net);
    std::string text;
    LogRecord unknown = record(0x1234, 1, 2);
    formatLogRecord(device->firmwareVersion, deviceIntf(device.get()),
                    DeviceManager::instance().celsius, unknown, text);
    EXPECT_EQ(text, kWhen + std::string("unknown") + dumpOf(unknown));
    // 7 is the length of "unknown"; each of the 64 payload bytes adds three characters, 192 in
    // all.
    EXPECT_EQ(text.size(), std::string(kWhen).size() + 7 + 64 * 3);

    device->protocol.firmwareVersion = nullptr;  // no time-stamp text can be made
    Frame entry{};
    device->protocol.formatFlashEntry(deviceIntf(device.get()), false, entry, text);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(text.rfind("Invalid timestamp ", 0), 0u) << text;

    LogRecord normal = record(17, 132, 75);

    // With no interface for the model the text must come back empty, although it still holds the
    // line from the step before.
    device->model = static_cast<ProbeModel>(9);
    formatLogRecord(device->firmwareVersion, deviceIntf(device.get()),
                    DeviceManager::instance().celsius, normal, text);
    EXPECT_EQ(text, "");
}

// Serves raw log entries to ReadFlashEntry requests, one per request, then the
// end-of-log entry.
class EntryPeer {
  public:
    explicit EntryPeer(std::vector<Bytes> entries)
        : entries_(entries.begin(), entries.end()),
          peer_([this](const Bytes& request) -> std::vector<Reply> {
              // Other requests get their own opcode and sequence number back as a plain
              // acknowledgement and use up no entry.
              Bytes answer = frameBytes(request[0], request[1]);
              if (request[0] != opcode::ReadFlashEntry) return {{answer}};
              std::lock_guard lock(mutex_);
              if (entries_.empty()) {
                  // The empty queue gives this answer to every further request, so a read-ahead
                  // past the last entry gets a reply instead of running into a timeout.
                  answer = frameBytes(2, request[1], {0xFF, 0xFF, 0xFF, 0xFF});
              } else {
                  answer = entries_.front();
                  // entry() leaves the sequence number at 0; the answer has to carry that of the
                  // request it belongs to.
                  answer[1] = request[1];
                  entries_.pop_front();
              }
              return {{answer}};
          }),
          device(formattingDevice(ProbeModel::Original, peer_.port())) {}

    // Reads until a result other than 0 and returns the lines, one per call
    // (empty texts included).
    std::vector<std::string> readAll(bool fromStart, int* lastResult = nullptr) {
        std::vector<std::string> lines;
        // The limit ends the loop if the end of the log is never reported; lastResult then keeps
        // the caller's value.
        for (int i = 0; i < 100; ++i) {
            bool cleared = false;
            std::string text = "junk";
            int result = device->protocol.readFlashEntry(deviceIntf(device.get()),
                                                         DeviceManager::instance().celsius,
                                                         fromStart, cleared, text);
            // Only the first call may start from the beginning; repeating it would ask for a
            // restart on every read.
            fromStart = false;
            if (result != 0) {
                if (lastResult != nullptr) *lastResult = result;
                EXPECT_EQ(text, "");
                break;
            }
            lines.push_back(text);
        }
        return lines;
    }

  private:
    // Declaration order matters: the peer's handler uses the mutex and the queue, and the device
    // needs the peer's port. They are built in this order and destroyed in reverse, so the peer is
    // gone before the queue it reads.
    std::mutex mutex_;
    std::deque<Bytes> entries_;
    ScriptedPeer peer_;

  public:
    std::unique_ptr<ProbeDevice> device;
};

Bytes entry(uint8_t code, uint16_t value, uint8_t temperature, uint32_t stamp = kMarch15,
            uint8_t type = 2) {
    // Layout of an entry: type in byte 0, sequence number in byte 1, time stamp in 2 to 5, event
    // code in 6, value in 7 and 8, temperature in 9.
    Bytes frame = frameBytes(type, 0);
    putU32(&frame[2], stamp);
    frame[6] = code;
    putU16(&frame[7], value);
    frame[9] = temperature;
    return frame;
}

std::string line(const char* tail) {
    return kWhen + std::string(tail);
}

TEST(ReadFlashEntry, PowerFailureBeforePowerOnBecomesPowerOff) {
    ZoneAndClock zone("UTC");
    Unit unit(false);
    // Code 18 with value 0 can be told from a real low voltage only by the entry behind it, so the
    // first call must read code 64 as well and keep it for the second. Three lines from three
    // entries show that the one read ahead is neither lost nor repeated.
    EntryPeer peer({entry(18, 0, 75), entry(64, 0, 75), entry(17, 132, 75)});
    int last = 0;
    auto lines = peer.readAll(false, &last);
    EXPECT_EQ(last, 1);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], line("POWER OFF"));
    EXPECT_EQ(lines[1], line("POWER ON"));
    EXPECT_EQ(lines[2], line("VOLTAGE HIGH ALARM 132Vac temperature=75F"));
}

TEST(ReadFlashEntry, LowVoltageAlarmStaysWhenNotFollowedByPowerOn) {
    ZoneAndClock zone("UTC");
    Unit unit(false);
    const std::string alarm0 = line("VOLTAGE LOW ALARM 0Vac temperature=75F");
    struct Case {
        std::vector<Bytes> entries;
        std::vector<std::string> lines;
    };
    // Both conditions are needed for POWER OFF: at 230 V the alarm stays even with POWER ON behind
    // it, and at 0 V it stays when another event follows.
    const Case cases[] = {
        {{entry(18, 230, 75), entry(64, 0, 75)},
         {line("VOLTAGE LOW ALARM 230Vac temperature=75F"), line("POWER ON")}},
        {{entry(18, 0, 75), entry(17, 132, 75)},
         {alarm0, line("VOLTAGE HIGH ALARM 132Vac temperature=75F")}},
        // The read-ahead meets the end of the log: nothing to hand out but the end.
        {{entry(18, 0, 75)}, {alarm0}},
    };
    for (const Case& c : cases) {
        EntryPeer peer(c.entries);
        EXPECT_EQ(peer.readAll(false), c.lines);
    }
}

TEST(ReadFlashEntry, FailedReadAheadIsNotReported) {
    ZoneAndClock zone("UTC");
    Unit unit(false);
    std::atomic<int> served = 0;  // counted on the peer's thread
    int first = -1;               // the first entry's sequence number (the peer's thread)
    // Answers the first entry (sent again too, when its answer came late), then falls
    // silent.
    ScriptedPeer peer([&](const Bytes& request) -> std::vector<Reply> {
        if (request[0] != opcode::ReadFlashEntry) return {{frameBytes(request[0], request[1])}};
        ++served;
        if (first < 0) first = request[1];
        // The read-ahead carries a new sequence number and gets no answer. Comparing numbers
        // instead of counting requests lets a resent first request still be answered.
        if (request[1] != first) return {};
        Bytes answer = entry(18, 0, 75);
        answer[1] = request[1];
        return {{answer}};
    });
    auto device = formattingDevice(ProbeModel::Original, peer.port());
    device->protocol.retries = 1;
    // Long enough for the answered entry on a busy machine; the silence is waited out.
    device->protocol.timeoutMs = 250;
    bool cleared = true;
    std::string text;
    ASSERT_EQ(
        device->protocol.readFlashEntry(deviceIntf(device.get()), DeviceManager::instance().celsius,
                                        false, cleared, text),
        0);
    EXPECT_EQ(text, line("VOLTAGE LOW ALARM 0Vac temperature=75F"));
    EXPECT_FALSE(device->protocol.lookAheadPending);
    // The next call asks the probe again.
    EXPECT_EQ(
        device->protocol.readFlashEntry(deviceIntf(device.get()), DeviceManager::instance().celsius,
                                        false, cleared, text),
        1);
    // At least the first entry, the failed read-ahead and the second call's own request; resends
    // can only raise the count.
    EXPECT_GE(served.load(), 3);
}

TEST(ReadFlashEntry, ClearedLogEntryFromStartAndWhilePolling) {
    ZoneAndClock zone("UTC");
    Unit unit(false);
    {
        // Read from the start, a clear entry is old news: result 0, empty text and cleared set to
        // false. The same entry met while polling, further down, sets cleared and yields its line.
        // Both flags begin with the opposite value, so a call that left them alone would fail.
        EntryPeer peer({entry(80, 0, 75), entry(64, 0, 75)});
        bool cleared = true;
        std::string text = "junk";
        auto& p = peer.device->protocol;
        EXPECT_EQ(p.readFlashEntry(deviceIntf(peer.device.get()), DeviceManager::instance().celsius,
                                   true, cleared, text),
                  0);
        EXPECT_EQ(text, "");
        EXPECT_FALSE(cleared);
        EXPECT_EQ(p.readFlashEntry(deviceIntf(peer.device.get()), DeviceManager::instance().celsius,
                                   false, cleared, text),
                  0);
        EXPECT_EQ(text, line("POWER ON"));
    }
    EntryPeer peer({entry(80, 0, 75)});
    bool cleared = false;
    std::string text;
    EXPECT_EQ(
        peer.device->protocol.readFlashEntry(
            deviceIntf(peer.device.get()), DeviceManager::instance().celsius, false, cleared, text),
        0);
    EXPECT_TRUE(cleared);
    EXPECT_EQ(text, line("LOG HAS BEEN CLEARED"));
}

TEST(ReadFlashEntry, OddEntries) {
    ZoneAndClock zone("UTC");
    Unit unit(false);
    Bytes unknown = entry(96, 72, 75);
    std::string dump;
    // Skips the type and sequence bytes; the 64 bytes after them are what the dump shows.
    for (int i = 2; i < 66; ++i) {
        char item[4];
        std::snprintf(item, sizeof item, " %02X", unknown[i]);
        dump += item;
    }
    EntryPeer peer({entry(17, 132, 0xFF), entry(48, 0, 141), unknown,
                    entry(17, 132, 75, kMarch15, 5), entry(255, 3, 70)});
    auto lines = peer.readAll(false);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "");  // temperature byte 0xFF: the entry is passed over
    EXPECT_EQ(lines[1], line("TEMPERATURE NORMAL temperature=??"));
    EXPECT_EQ(lines[2], kWhen + std::string("unknown") + dump);
    EXPECT_EQ(lines[3], "ERROR: response.response_type != READ_FLASH_ENTRY");
    EXPECT_EQ(lines[4], line("DIGITAL INPUT LOG 3Vac temperature=70F"));
}

TEST(ReadFlashEntry, RefusalAndMissingModel) {
    ZoneAndClock zone("UTC");
    EntryPeer peer({});
    bool cleared = true;
    std::string text;
    peer.device->model = static_cast<ProbeModel>(3);
    EXPECT_EQ(
        peer.device->protocol.readFlashEntry(
            deviceIntf(peer.device.get()), DeviceManager::instance().celsius, false, cleared, text),
        1);
    EXPECT_FALSE(cleared);

    // A refusal gives -1, apart from the 1 that stands for the end of the log or no answer. The
    // request goes through this peer's own protocol; the device only supplies the interface.
    CommandPeer refusing;
    refusing.refuseAll();
    auto device = formattingDevice(ProbeModel::Original);
    EXPECT_EQ(
        refusing.protocol.readFlashEntry(deviceIntf(device.get()),
                                         DeviceManager::instance().celsius, false, cleared, text),
        -1);
    EXPECT_EQ(text, "");
}

}  // namespace
