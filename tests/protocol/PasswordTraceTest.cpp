#include <gtest/gtest.h>

#include <cstdio>

#include "base/TraceLog.h"
#include "link/UDPCommController.h"
#include "protocol/Opcodes.h"
#include "protocol/ProbeProtocol.h"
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
        TraceBytes("sent msg: ", data, count);
        return inner_.send(data, count);
    }
    int receive(uint8_t* buffer, int length, int timeoutMs) override {
        int got = inner_.receive(buffer, length, timeoutMs);
        if (got > 0) TraceBytes("recv msg: ", buffer, got);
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
    // The other frames are dumped as usual; the user name is not a secret.
    EXPECT_NE(text.find("sent msg: " + hex(opcode::SetEmailUserName)), std::string::npos);
    EXPECT_NE(text.find("sent msg: " + hex(opcode::GetEmailUserName)), std::string::npos);
    // No password frame is dumped in either direction ...
    EXPECT_EQ(text.find("msg: " + hex(opcode::SetEmailPassword)), std::string::npos);
    EXPECT_EQ(text.find("msg: " + hex(opcode::GetEmailPassword)), std::string::npos);
    // ... each of them stands as the marker: 4 writes and 5 reads (the last one
    // empty), a request and an answer each.
    size_t withheld = 0;
    for (size_t at = 0; (at = text.find(tracelog::kWithheld, at)) != std::string::npos; ++at)
        ++withheld;
    EXPECT_EQ(withheld, 2u * (4 + 5));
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

}  // namespace
