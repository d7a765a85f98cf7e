#include <gtest/gtest.h>

#include "ExporterTestSupport.h"
#include "support/TestSupport.h"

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
    };
    for (const Case& c : cases) {
        CommandResult r =
            runCommand("cd " + empty.path() + " && " + exporterProgram() + " " + c.arguments);
        EXPECT_EQ(r.exitCode, 2) << c.arguments;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.arguments << ": " << r.err;
    }
    CommandResult busy = runCommand(exporterProgram() + " --target 10.0.0.1 --listen 127.0.0.1:x");
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_NE(busy.err.find("127.0.0.1:x"), std::string::npos) << busy.err;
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
