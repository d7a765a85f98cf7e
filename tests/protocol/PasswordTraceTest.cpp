#include <gtest/gtest.h>

#include <cstdio>

#include "base/TraceLog.h"
#include "link/UDPCommController.h"
#include "protocol/Opcodes.h"
#include "protocol/ProbeProtocol.h"
#include "support/PtySimulatorFixture.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// A link that dumps every frame it moves to the trace, as the USB devices do.
class TracingLink : public CommController {
  public:
    explicit TracingLink(uint16_t port) : inner_(kLoopback, port) {}
    int open() override {
        int result = inner_.open();
        state = inner_.state.load();
        return result;
    }
    int send(const uint8_t* data, int count) override {
        TraceBytes("sent msg: ", data, count, DumpStyle::Hex, count > 0 ? data[0] : -1);
        return inner_.send(data, count);
    }
    int receive(uint8_t* buffer, int length, int timeoutMs) override {
        int got = inner_.receive(buffer, length, timeoutMs);
        if (got > 0) TraceBytes("recv msg: ", buffer, got, DumpStyle::Hex, buffer[0]);
        return got;
    }
    int close() override {
        int result = inner_.close();
        state = inner_.state.load();
        return result;
    }

  private:
    UDPCommController inner_;
};

struct TraceInFolder {
    TraceInFolder() { tracelog::setDirectory(dir.path()); }
    ~TraceInFolder() { tracelog::setDirectory(""); }
    std::string text() const { return readFile(dir.file(tracelog::kFileName)); }
    TempDir dir;
};

std::string hex(uint8_t byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X ", byte);
    return text;
}

// The password as it would stand in a dump: in clear, and scrambled at each of
// the six places a data byte can take in a block frame.
std::vector<std::string> dumpForms(const std::string& password) {
    std::vector<std::string> forms;
    std::string clear;
    for (char c : password) clear += hex(static_cast<uint8_t>(c));
    forms.push_back(clear);
    for (size_t i = 0; i + 6 <= password.size(); i += 6) {
        std::string piece;
        for (size_t k = 0; k < 6; ++k)
            piece += hex(static_cast<uint8_t>(password[i + k]) ^
                         static_cast<uint8_t>(ScrambleBase + 2 + k));
        forms.push_back(piece);
    }
    return forms;
}

TEST(PasswordTrace, PasswordFramesAreWithheldFromTheTrace) {
    TraceInFolder trace;
    SimulatorFixture sim;
    TracingLink link(sim.server.port());
    ProbeProtocol protocol(&link);
    const std::string password = "Sup3r-s3cret-passw0rd!";

    ASSERT_EQ(protocol.SetEmailUserName("alerts"), 0);
    ASSERT_EQ(protocol.SetEmailPassword(password), 0);
    std::string read;
    ASSERT_EQ(protocol.GetEmailPassword(read), 0);
    EXPECT_EQ(read, password);
    ASSERT_EQ(protocol.GetEmailUserName(read), 0);
    EXPECT_EQ(read, "alerts");
    EXPECT_FALSE(SensitiveTransfer::active());

    const std::string text = trace.text();
    // The other frames are dumped as usual ...
    EXPECT_NE(text.find("sent msg: " + hex(opcode::GetSerialNumber)), std::string::npos);
    // ... no frame of the e-mail account is, in either direction ...
    for (uint8_t op : {opcode::GetEmailUserName, opcode::SetEmailUserName, opcode::GetEmailPassword,
                       opcode::SetEmailPassword})
        EXPECT_EQ(text.find("msg: " + hex(op)), std::string::npos) << int(op);
    // ... each of them stands as the marker: for the password 4 writes and 5 reads
    // (the last one empty), for the user name 2 and 3, a request and an answer each.
    size_t withheld = 0;
    for (size_t at = 0; (at = text.find(tracelog::kWithheld, at)) != std::string::npos; ++at)
        ++withheld;
    EXPECT_EQ(withheld, 2u * (4 + 5 + 2 + 3));
    for (const std::string& form : dumpForms(password))
        EXPECT_EQ(text.find(form), std::string::npos) << form;
}

TEST(PasswordTrace, FailedTransferStillLeavesNoMarkBehind) {
    TraceInFolder trace;
    sim::SimOptions options;
    options.faults.refuse = {opcode::SetEmailPassword};
    SimulatorFixture sim(options);
    TracingLink link(sim.server.port());
    ProbeProtocol protocol(&link);
    EXPECT_EQ(protocol.SetEmailPassword("abcdefgh"), -1);
    EXPECT_FALSE(SensitiveTransfer::active());
    const uint8_t byte = 0x42;
    TraceBytes("after: ", &byte, 1);
    EXPECT_NE(trace.text().find("after: 42 "), std::string::npos);
}

// An answer to a password read that comes after its wait is read by the next
// ordinary command, outside the transfer: what it is keeps it out of the dump.
TEST(PasswordTrace, LatePasswordAnswerIsWithheldToo) {
    TraceInFolder trace;
    sim::SimOptions options;
    options.initial.emailPassword = "Sup3r-s3cret";
    PtySimulatorFixture sim(options);
    ASSERT_EQ(sim.device->connect(), 0);
    ProbeProtocol& protocol = sim.device->protocol;
    protocol.retries = 1;
    sim::Faults slow;
    slow.delayMs = 3 * protocol.timeoutMs;  // always after the one wait
    sim.simulator.setFaults(slow);
    std::string read;
    EXPECT_EQ(protocol.GetEmailPassword(read), 1);
    sim.simulator.setFaults({});

    // The late answer arrives while the next commands wait for theirs.
    const std::string clearDump = "Read data: 7E 42 " + hex(opcode::GetEmailPassword);
    auto lateAnswerSeen = [&] {
        std::string text = trace.text();
        return text.find(clearDump) != std::string::npos ||
               text.find(std::string("Read data: ") + tracelog::kWithheld) != std::string::npos;
    };
    for (int i = 0; i < 200 && !lateAnswerSeen(); ++i) {
        int32_t serial = 0;
        protocol.GetSerialNumber(serial);
    }
    ASSERT_TRUE(lateAnswerSeen());
    const std::string text = trace.text();
    EXPECT_EQ(text.find(clearDump), std::string::npos);
    EXPECT_EQ(text.find("recv: " + hex(opcode::GetEmailPassword)), std::string::npos);
    EXPECT_NE(text.find("recv: " + hex(opcode::GetSerialNumber)), std::string::npos);
    for (const std::string& form : dumpForms(options.initial.emailPassword))
        EXPECT_EQ(text.find(form), std::string::npos) << form;
}

}  // namespace
