#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "ExporterTestSupport.h"
#include "base/UniqueFd.h"
#include "support/TestSupport.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

TEST(ExporterProgram, UsageErrorsExitWithTwoAndSayWhy) {
    TempDir empty;  // no Connect.txt here
    struct Case {
        std::string arguments;
        std::string said;
    };
    const Case cases[] = {
        {"", "no probe may be scraped"},
        {"--target 1.2.3", "1.2.3"},
        {"--target", "missing value for --target"},
        {"--device-list " + empty.file("missing.txt"), "missing.txt"},
        {"--frobnicate", "--frobnicate"},
        // A listen address that is not one address and port is refused, never
        // bound elsewhere.
        {"--target 10.0.0.1 --listen 256.0.0.0:0", "256.0.0.0:0"},
        {"--target 10.0.0.1 --listen 999.1.1.1:0", "999.1.1.1:0"},
        {"--target 10.0.0.1 --listen 127.0.0.1:x", "127.0.0.1:x"},
        {"--target 10.0.0.1 --listen example.org:80", "example.org:80"},
        {"--target 10.0.0.1 --listen [::1:0", "[::1:0"},
    };
    for (const Case& c : cases) {
        CommandResult r =
            runCommand("cd " + empty.path() + " && " + exporterProgram() + " " + c.arguments);
        EXPECT_EQ(r.exitCode, 2) << c.arguments;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.arguments << ": " << r.err;
    }
    // A well-formed address that cannot be bound is a failure, not a usage error.
    UniqueFd taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(taken.get(), 1), 0);
    ::getsockname(taken.get(), reinterpret_cast<sockaddr*>(&address), &length);
    const std::string listen = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    CommandResult busy = runCommand(exporterProgram() + " --target 10.0.0.1 --listen " + listen);
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_NE(busy.err.find(listen), std::string::npos) << busy.err;
}

TEST(ExporterProgram, ListensWhereItSays) {
    for (const char* listen : {"localhost:0", "127.0.0.1:0"}) {
        ChildProcess exporter({exporterProgram(), "--target", "10.0.0.1", "--listen", listen});
        const std::string line = exporter.readLine();
        ASSERT_EQ(line.rfind("http 127.0.0.1 ", 0), 0u) << listen << ": " << line;
        const uint16_t port = static_cast<uint16_t>(std::stoi(line.substr(15)));
        EXPECT_EQ(httpGet(port, "/metrics").status, 200) << listen;
        EXPECT_EQ(exporter.stop(SIGTERM), 0);
    }
}

TEST(ExporterProgram, HelpNamesEveryOptionAndDeviceForm) {
    CommandResult r = runCommand(exporterProgram() + " --help");
    EXPECT_EQ(r.exitCode, 0);
    for (const char* text :
         {"--listen ADDR:PORT", "127.0.0.1:9787", "--target DEVICE", "--device-list FILE",
          "--allow-any-target", "--events", "HOST[:PORT]", "serial:PATH"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

TEST(ExporterProgram, ScrapesTheProbesOfConnectTxtInItsFolderByDefault) {
    TempDir dir;
    writeFile(dir.file("Connect.txt"), "10.1.2.3 2301 (00012345)\n");
    ChildProcess exporter(
        {"/bin/sh", "-c",
         "cd " + dir.path() + " && exec " + exporterProgram() + " --listen 127.0.0.1:0"});
    const std::string line = exporter.readLine();
    ASSERT_EQ(line.rfind("http 127.0.0.1 ", 0), 0u) << line;
    const uint16_t port = static_cast<uint16_t>(std::stoi(line.substr(15)));
    EXPECT_NE(httpGet(port, "/").body.find("10.1.2.3:2301"), std::string::npos);
    EXPECT_EQ(httpGet(port, "/probe?target=10.1.2.4:2301").status, 403);
    EXPECT_EQ(exporter.stop(SIGTERM), 0);
}

}  // namespace
