#include <gtest/gtest.h>

#include <thread>

#include "base/TraceLog.h"
#include "link/UDPCommController.h"
#include "protocol/ProbeProtocol.h"
#include "support/ScriptedPeer.h"
#include "support/TestSupport.h"
#include "support/TraceFolder.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

TEST(TraceLog, StartRotatesThePreviousRunsFileAway) {
    TraceFolder t;
    writeFile(t.dir.file("usblog.txt"), "last run\r\n");
    writeFile(t.dir.file("usblog_old.txt"), "run before\r\n");
    TraceLog("first %d\r\n", 1);
    EXPECT_EQ(t.current(), "first 1\r\n");
    EXPECT_EQ(t.old(), "last run\r\n");
}

TEST(TraceLog, WriteThatCrossesTheLimitLandsInTheOldFile) {
    TraceFolder t;
    tracelog::setRotateLimit(20);
    TraceLog("0123456789\r\n");  // 12 bytes
    TraceLog("abcdefghij\r\n");  // 24 bytes: past the limit, still in this file
    EXPECT_EQ(t.current(), "0123456789\r\nabcdefghij\r\n");
    TraceLog("next\r\n");
    EXPECT_EQ(t.old(), "0123456789\r\nabcdefghij\r\n");
    EXPECT_EQ(t.current(), "next\r\n");
}

TEST(TraceLog, TwoThreadsWriteWholeLines) {
    TraceFolder t;
    auto writer = [](char tag) {
        for (int i = 0; i < 500; ++i) TraceLog("%c line %03d of the writer\r\n", tag, i);
    };
    std::thread a(writer, 'A'), b(writer, 'B');
    a.join();
    b.join();
    std::string text = t.current();
    size_t lines = 0, start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        EXPECT_EQ(end - start, 24u) << text.substr(start, end - start);
        ++lines;
    }
    EXPECT_EQ(lines, 1000u);
}

TEST(TraceLog, ExchangeNotesCrcErrorsAndRefusals) {
    TraceFolder t;
    int calls = 0;
    ScriptedPeer peer([&](const Bytes& request) -> std::vector<Reply> {
        ++calls;
        if (calls == 2) return {{frameBytes(CrcErrorAnswer, request[1])}};
        if (calls == 4) return {{frameBytes(NakAnswer, 0x2A)}};
        return {{frameBytes(request[0], request[1])}};
    });
    UDPCommController link(kLoopback, peer.port());
    ProbeProtocol protocol(&link);
    int32_t serial = 0;
    EXPECT_EQ(protocol.GetSerialNumber(serial), 0);  // sync, CRC error, resend answered
    EXPECT_EQ(protocol.GetSerialNumber(serial), -1);
    EXPECT_EQ(t.current(), "CRC error detected.  Resend\r\nNAK_RESP seq=0x2A\r\n");
}

}  // namespace

namespace {

TEST(TraceBytes, DumpsHexOrDecimalAndWithholdsSensitiveFrames) {
    TraceFolder t;
    const uint8_t bytes[] = {0x4A, 0x00, 0xFF};
    TraceBytes("sent msg: ", bytes, 3);
    TraceBytes("csv, ", bytes, 3, DumpStyle::Decimal);
    {
        SensitiveTransfer secret;
        { SensitiveTransfer nested; }
        TraceBytes("sent msg: ", bytes, 3);
    }
    TraceBytes("recv: ", bytes, 1);
    EXPECT_EQ(t.current(),
              "sent msg: 4A 00 FF \r\n"
              "csv, 74, 0, 255, \r\n"
              "sent msg: <withheld>\r\n"
              "recv: 4A \r\n");
}

TEST(TraceBytes, SensitiveMarkIsPerThread) {
    TraceFolder t;
    SensitiveTransfer secret;
    const uint8_t byte = 0x11;
    std::thread other([&] { TraceBytes("other: ", &byte, 1); });
    other.join();
    EXPECT_EQ(t.current(), "other: 11 \r\n");
}

}  // namespace
