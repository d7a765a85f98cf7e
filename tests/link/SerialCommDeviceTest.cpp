/*
 * Exercises the serial device over pseudo-terminals instead of real hardware. Two tests run whole
 * exchanges through the USB transport with a simulated probe; most others hold the master end
 * themselves and send or collect raw framed bytes. A read returns the payload length, 0 when no
 * frame came in time or abort was raised, and -1 on failure, and the tests depend on telling these
 * apart. The remaining tests cover line settings, exclusive use of the port, closing during a read
 * and what reaches the trace log.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/TraceLog.h"
#include "link/SerialCommDevice.h"
#include "link/SerialFramer.h"
#include "protocol/Opcodes.h"
#include "support/PtySimulatorFixture.h"
#include "support/TraceFolder.h"

using namespace kerrova;
using namespace kerrova::test;
using Clock = std::chrono::steady_clock;

namespace {

using Bytes = std::vector<uint8_t>;

// A pseudo-terminal the test drives from the other end. The slave stays open here
// too, so its settings can be read while the device has it.
struct Pty {
    Pty() {
        int m = -1, s = -1;
        char name[128] = {};
        if (::openpty(&m, &s, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        master.reset(m);
        slave.reset(s);
        path = name;
    }
    // ASSERT needs a function returning void; a failure here leaves only send, and the calling
    // test runs on.
    void send(const Bytes& bytes) const {
        ASSERT_EQ(::write(master.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // What the device wrote, waiting up to waitMs for at least `atLeast` bytes.
    Bytes received(size_t atLeast, int waitMs = 2000) const {
        Bytes all;
        auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        while (all.size() < atLeast && Clock::now() < deadline) {
            pollfd fd{master.get(), POLLIN, 0};
            // Waits in slices of 50 ms so that the deadline is checked again while nothing
            // arrives. A chunk may bring more than atLeast bytes, and all of them are returned, so
            // callers comparing the result also notice surplus output.
            if (::poll(&fd, 1, 50) <= 0) continue;
            uint8_t chunk[512];
            ssize_t n = ::read(master.get(), chunk, sizeof chunk);
            if (n > 0) all.insert(all.end(), chunk, chunk + n);
        }
        return all;
    }
    UniqueFd master, slave;
    std::string path;
};

// The payload must be one that encode accepts, at most 66 bytes, because n is used as a length
// without a check.
Bytes encoded(const Bytes& payload) {
    SerialFramer framer;
    uint8_t out[SerialFramer::kMaxEncodedSize];
    int n = framer.encode(payload.data(), static_cast<int>(payload.size()), out, sizeof out);
    return Bytes(out, out + n);
}

// A serial device opened on the pty the way the USB transport opens it.
struct OpenDevice {
    // Throws instead of recording a failure, so a test cannot go on with a device that is closed
    // or not configured.
    explicit OpenDevice(const std::string& path) : device(path) {
        if (device.open() != 0 || device.configureLine() != 0)
            throw std::runtime_error("cannot open " + path);
    }
    SerialCommDevice device;
};

Bytes readPayload(SerialCommDevice& device, int timeoutMs) {
    uint8_t buffer[kFrameSize];
    int n = device.read(buffer, sizeof buffer, timeoutMs);
    // Keeps a failure apart from a time-out, which comes back as an empty vector.
    if (n < 0) return {0xEE};  // a failure, which no payload here looks like
    return Bytes(buffer, buffer + n);
}

TEST(SerialOverPty, WholeExchangesThroughTheUsbTransport) {
    sim::SimOptions options = SimulatorFixture::recorded();
    options.initial.serialNumber = 90210;
    options.initial.firmwareVersion = "4.12";
    PtySimulatorFixture f(options);
    ASSERT_EQ(f.device->connect(), 0);
    // These fields were filled by connect itself, before the test has asked for anything.
    EXPECT_EQ(f.device->serialNumber, 90210);
    EXPECT_EQ(f.device->firmwareVersion, "4.12");
    EXPECT_EQ(f.device->model, ProbeModel::Net);
    EXPECT_EQ(f.link->linkKind(), USBCommController::SerialLink);
    for (int i = 0; i < 20; ++i) {
        int32_t serial = 0;
        ASSERT_EQ(f.device->protocol.GetSerialNumber(serial), 0) << i;
        EXPECT_EQ(serial, 90210);
    }
    // Whole 66-byte requests arrived: sync, the two connect commands, the loop.
    auto received = f.simulator.received();
    // 1 sync, 2 connect commands and 20 loop requests make 23. Index 2 is therefore the second
    // connect command.
    ASSERT_EQ(received.size(), 23u);
    EXPECT_EQ(received[2][kOpcodeByte], opcode::GetFirmwareVersion);
}

TEST(SerialOverPty, ExchangesSurviveLineNoiseAndProbeFaults) {
    struct Case {
        const char* what;
        bool noise;
        sim::Faults faults;
    };
    sim::Faults stray, crc, lost;
    stray.stray = true;
    crc.crcFirst = 3;
    lost.loseFirst = 2;
    const Case cases[] = {{"serial noise", true, {}},
                          {"stray answers", false, stray},
                          {"CRC-error answers", false, crc},
                          {"lost answers", true, lost}};
    for (const Case& c : cases) {
        PtySimulatorFixture f(SimulatorFixture::recorded(), c.noise);
        ASSERT_EQ(f.device->connect(), 0) << c.what;
        // Set only after connect, so the faults fall on the loop's exchanges. Line noise, in
        // contrast, is passed to the fixture and is there from the start.
        f.simulator.setFaults(c.faults);
        for (int i = 0; i < 30; ++i) {
            int32_t serial = 0;
            // Each call must return 0 with the right number at the first try of the test: recovery
            // has to happen below this call, unseen by the caller.
            ASSERT_EQ(f.device->protocol.GetSerialNumber(serial), 0) << c.what << " " << i;
            EXPECT_EQ(serial, 12345) << c.what;
        }
    }
}

TEST(SerialOverPty, PartialFrameThenSilenceReturnsZeroAndDoesNotJoinTheNextFrame) {
    Pty pty;
    OpenDevice d(pty.path);
    Bytes first = encoded({1, 1, 1, 1});
    Bytes second = encoded({2, 2});
    // Three bytes are the start marker, the length byte 4 and the first payload byte, so the read
    // stops in the middle of a frame.
    const size_t cut = 3;
    pty.send(Bytes(first.begin(), first.begin() + cut));
    EXPECT_EQ(readPayload(d.device, 100), Bytes{});

    // The rest of the first frame no longer has its start: only the second counts.
    Bytes rest(first.begin() + cut, first.end());
    rest.insert(rest.end(), second.begin(), second.end());
    pty.send(rest);
    // Had the device kept the three bytes after its time-out, the rest would have completed them
    // and this read would give {1, 1, 1, 1}.
    EXPECT_EQ(readPayload(d.device, 1000), Bytes({2, 2}));
}

TEST(SerialOverPty, FramesReadTogetherComeOutOneByOne) {
    Pty pty;
    OpenDevice d(pty.path);
    Bytes both = encoded({1});
    Bytes second = encoded({2});
    both.insert(both.end(), second.begin(), second.end());
    pty.send(both);
    // One read from the port may bring both frames. The bytes behind the first end marker must be
    // kept for the next call, and the third read shows that nothing is delivered twice.
    EXPECT_EQ(readPayload(d.device, 1000), Bytes({1}));
    EXPECT_EQ(readPayload(d.device, 1000), Bytes({2}));
    EXPECT_EQ(readPayload(d.device, 50), Bytes{});
}

TEST(SerialOverPty, WriteSendsTheFramedBytes) {
    Pty pty;
    OpenDevice d(pty.path);
    // The first three values are framing bytes and must be escaped. 0x0A and 0x0D would show a
    // line that is not raw, since terminal output processing can turn 0x0A into 0x0D 0x0A.
    const Bytes payload = {0x7E, 0x7D, 0x7F, 0x0A, 0x0D};
    EXPECT_EQ(d.device.write(payload.data(), 5), 5);
    Bytes expected = encoded(payload);
    EXPECT_EQ(pty.received(expected.size()), expected);

    // One byte over the limit of 66. The write must fail as a whole, so the master sees nothing
    // for 200 ms.
    Bytes tooLarge(67, 1);
    EXPECT_EQ(d.device.write(tooLarge.data(), 67), -1);
    EXPECT_EQ(pty.received(1, 200), Bytes{});
}

// Compares field by field, as a memcmp of the whole struct would also compare any padding.
bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

TEST(SerialOverPty, LineIsRawWhileOpenAndGetsItsSettingsBackOnClose) {
    Pty pty;
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave.get(), &before), 0);
    // Picks settings that differ from what the device needs, so that both the change on open and
    // the return on close can be seen.
    before.c_lflag |= ECHO | ICANON;
    ::cfsetspeed(&before, B9600);
    ASSERT_EQ(::tcsetattr(pty.slave.get(), TCSANOW, &before), 0);
    // tcsetattr can report success when only some of the changes took effect, so the settings are
    // read back and the real ones become the reference.
    ASSERT_EQ(::tcgetattr(pty.slave.get(), &before), 0);

    {
        OpenDevice d(pty.path);
        termios during{};
        ASSERT_EQ(::tcgetattr(pty.slave.get(), &during), 0);
        // With ISIG left on, a data byte such as 0x03 could raise a signal instead of being
        // delivered.
        EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG), 0u);
        EXPECT_EQ(during.c_oflag & OPOST, 0u);
        EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(during.c_cflag & (PARENB | CSTOPB), 0u);
        EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B115200));
        // Closed explicitly, while the test's own slave descriptor is still open to read the
        // restored settings.
        d.device.close();
        termios after{};
        ASSERT_EQ(::tcgetattr(pty.slave.get(), &after), 0);
        EXPECT_TRUE(sameSettings(before, after));
    }
}

TEST(SerialOverPty, PortIsHeldExclusively) {
    Pty pty;
    SerialCommDevice first(pty.path), second(pty.path);
    ASSERT_EQ(first.open(), 0);
    EXPECT_EQ(second.open(), -1);
    // A repeated open is refused without giving up the port: it is the close below that lets the
    // second device in.
    EXPECT_EQ(first.open(), -1);  // already open
    first.close();
    EXPECT_EQ(second.open(), 0);
}

// The flag belongs to the terminal, not to a descriptor, so the test's own slave shows what the
// device has set. A failing ioctl counts as not set.
bool exclusiveFlag(int fd) {
    int set = 0;
    return ::ioctl(fd, TIOCGEXCL, &set) == 0 && set != 0;
}

// As root the second open gets past TIOCEXCL; its refusal must not clear the flag
// that keeps everyone else out of the holder's port.
TEST(SerialOverPty, RefusedOpenLeavesTheHoldersFlag) {
    Pty pty;
    SerialCommDevice first(pty.path), second(pty.path);
    ASSERT_EQ(first.open(), 0);
    // Without the flag being set here, the check after the refused open would prove nothing.
    ASSERT_TRUE(exclusiveFlag(pty.slave.get()));
    EXPECT_EQ(second.open(), -1);
    EXPECT_TRUE(exclusiveFlag(pty.slave.get()));
}

// Another program holds the port with TIOCEXCL but without our lock.
TEST(SerialOverPty, PortHeldExclusivelyByAnotherProgramIsRefusedAndLeftAsFound) {
    Pty pty;
    ASSERT_EQ(::ioctl(pty.slave.get(), TIOCEXCL), 0);
    SerialCommDevice device(pty.path);
    EXPECT_EQ(device.open(), -1);
    EXPECT_TRUE(exclusiveFlag(pty.slave.get()));
    ::ioctl(pty.slave.get(), TIOCNXCL);
}

TEST(SerialOverPty, MissingPortDoesNotOpen) {
    SerialCommDevice device("/dev/kerrova-no-such-port");
    EXPECT_EQ(device.open(), -1);
    uint8_t buffer[kFrameSize];
    // A device that is not open gives -1 even with a time-out of 0, where an open one would give
    // 0.
    EXPECT_EQ(device.read(buffer, kFrameSize, 0), -1);
    EXPECT_EQ(device.write(buffer, kFrameSize), -1);
}

TEST(SerialOverPty, CloseFromAnotherThreadEndsAWaitingRead) {
    Pty pty;
    OpenDevice d(pty.path);
    int result = 0;
    auto start = Clock::now();
    std::thread reader([&] {
        uint8_t buffer[kFrameSize];
        result = d.device.read(buffer, kFrameSize, 20000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    d.device.close();
    reader.join();
    // Read only after the join, so the plain int needs no lock. The -1 tells a closed device from
    // a time-out's 0.
    EXPECT_EQ(result, -1);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));  // did not wait the time-out out
    EXPECT_FALSE(d.device.isOpen());
}

TEST(SerialOverPty, PeerThatHangsUpFailsTheRead) {
    auto pty = std::make_unique<Pty>();
    OpenDevice d(pty->path);
    // Destroying the Pty closes the master, which the device sees as a hang-up. It must give -1,
    // not wait and return 0.
    pty.reset();
    EXPECT_EQ(readPayload(d.device, 5000), Bytes{0xEE});
}

TEST(SerialOverPty, PeerThatNeverTakesTheBytesFailsTheWriteInsteadOfHanging) {
    Pty pty;  // nobody reads the other end
    OpenDevice d(pty.path);
    // Each 0x7E is escaped to two bytes, which nearly doubles the frame on the line and fills the
    // terminal's buffer sooner.
    Bytes frame(kFrameSize, 0x7E);
    auto start = Clock::now();
    int writes = 0;
    while (writes < 100000 && d.device.write(frame.data(), kFrameSize) == kFrameSize) ++writes;
    // The count only bounds the loop should no write ever fail; reaching it means the device never
    // reported the full line.
    EXPECT_LT(writes, 100000);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
}

TEST(SerialOverPty, FrameDumpsAreTracedAndWithheldForSecrets) {
    TraceFolder trace;
    Pty pty;
    OpenDevice d(pty.path);
    // Drains the master before answering, so that the second run starts with an empty line. The
    // values are chosen to be found in the log: 0xCD shows as CD in the hex dumps and as 205 in
    // the decimal csv line.
    auto exchange = [&] {
        const Bytes payload = {0xAB, 0x01};
        d.device.write(payload.data(), 2);
        pty.received(encoded(payload).size());
        pty.send(encoded({0xCD, 0x02}));
        readPayload(d.device, 1000);
    };
    exchange();
    std::string plain = trace.current();
    for (const char* line : {"sent msg: AB 01 \r\n", "CommDevice bytesRead: 2\r\n",
                             "recv: CD 02 \r\n", "csv, 205, 2, \r\n"})
        EXPECT_NE(plain.find(line), std::string::npos) << line << " in\n" << plain;
    EXPECT_NE(plain.find("SerialCommWrite: "), std::string::npos);
    // Start marker, length 2 and payload; the CRC that follows is left out of the comparison.
    EXPECT_NE(plain.find("sent data: 7E 02 AB 01 "), std::string::npos);
    EXPECT_NE(plain.find("Read data: 7E 02 CD 02 "), std::string::npos);

    {
        // Marks transfers as secret for as long as it lives, so the block limits it to this one
        // exchange.
        SensitiveTransfer secret;
        exchange();
    }
    // Cuts off the first exchange, whose plain values would otherwise be found below.
    std::string marked = trace.current().substr(plain.size());
    for (const char* prefix : {"sent msg: ", "sent data: ", "Read data: ", "recv: ", "csv, "})
        EXPECT_NE(marked.find(std::string(prefix) + tracelog::kWithheld + "\r\n"),
                  std::string::npos)
            << prefix << " in\n"
            << marked;
    for (const char* secret : {"AB", "CD", "205"})
        EXPECT_EQ(marked.find(secret), std::string::npos) << secret << " in\n" << marked;
}

}  // namespace

// A line that never stops sending stray bytes (no frame ever ends) must not hold a
// read: it ends at the time-out plus one frame's time, or as soon as abort is raised.
TEST(SerialOverPty, EndlessNoiseEndsTheReadAtItsDeadlineAndAtAbort) {
    Pty pty;
    OpenDevice open(pty.path);
    std::atomic<bool> stop{false};
    std::thread noise([&] {
        // Holds a start marker, 0x7E, but no end marker, 0x7F, so a frame keeps beginning and
        // never completes.
        const uint8_t junk[16] = {0x01, 0x7E, 0x55, 0x10, 0x20, 0x30, 0x40, 0x50,
                                  0x60, 0x70, 0x11, 0x22, 0x33, 0x44, 0x66, 0x77};
        while (!stop) {
            if (::write(pty.master.get(), junk, sizeof junk) < 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Stops and joins the noise thread however the test ends; destroying a thread that is still
    // joinable would terminate the program. Declared after pty and open, it is destroyed before
    // them, so the thread never writes to a closed master.
    struct Joiner {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joiner() {
            stop = true;
            thread.join();
        }
    } joiner{stop, noise};

    uint8_t buffer[kFrameSize];
    // Without abort: nothing but noise, so the read gives up with 0 (it used to wait
    // for as long as bytes kept coming).
    EXPECT_EQ(open.device.read(buffer, sizeof buffer, 300), 0);

    // With a long time-out, a raised abort ends it all the same.
    std::atomic<bool> abort{false};
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        abort = true;
    });
    const auto started = Clock::now();
    // An abort returns 0 like a time-out, not -1, so only the elapsed time shows what ended the
    // read.
    EXPECT_EQ(open.device.read(buffer, sizeof buffer, 600000, &abort), 0);
    raiser.join();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(300));  // not the 10 minutes
}
