/*
 * Runs the exporter as a separate process and checks what only the whole program shows: its exit
 * status, its messages and the addresses it serves. Tests that keep it running ask for port 0, so
 * that parallel runs cannot collide, and wait for the line on standard output that tells the real
 * port. They then send requests to that port and end the process with SIGTERM, which must give
 * status 0. Tests of a refused start run the program to its end and read status and standard error
 * instead.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "Exporter.h"
#include "ExporterTestSupport.h"
#include "HttpServer.h"
#include "ProbeFleet.h"
#include "TlsTestSupport.h"
#include "base/TraceLog.h"
#include "base/UniqueFd.h"
#include "support/TestSupport.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// The soft and hard open-file limits of a running process, from /proc.
std::pair<std::string, std::string> openFileLimits(int pid) {
    std::stringstream lines(readFile("/proc/" + std::to_string(pid) + "/limits"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Max open files", 0) != 0) continue;
        // "Max open files" is 14 characters long, so the fields start at the soft limit: a row
        // holding 1024 and 4096 gives {"1024", "4096"}. They stay strings because a limit may also
        // read "unlimited".
        std::stringstream fields(line.substr(14));
        std::string soft, hard;
        fields >> soft >> hard;
        return {soft, hard};
    }
    // Without the row both strings are empty, which fails the caller's comparison.
    return {};
}

// Started as systemd starts a service, with a soft limit of 1,024 open files, the
// exporter takes the hard limit; then, at the target cap, a burst of scrapes that
// each open a new link finds a descriptor for every connection and every socket.
TEST(ExporterProgram, RaisesItsOpenFileLimitAndHoldsABurstAtTheCap) {
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    // The child's hard limit is taken from this process's own, as raising a hard limit needs
    // privilege. An own limit of 1048576 gives 4096, one of 2048 stays 2048.
    const rlim_t hard = std::min<rlim_t>(own.rlim_max, 4096);
    if (hard < 2048) GTEST_SKIP() << "the hard open-file limit here is " << own.rlim_max;
    // Only ever raised: a soft limit already above this value stays, since setting it would lower
    // it. It must happen before the fleet opens its sockets.
    if (own.rlim_cur < hard) {
        own.rlim_cur = hard;  // the fleet's sockets are in this process
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    }
    constexpr size_t kBurst = HttpServer::kDefaultThreads;
    const size_t cap = Exporter::kMaxTargets;
    sim::SimOptions options;
    options.initial.steadyReadings = true;
    // The first cap probes fill the exporter's target map; the last kBurst stay unscraped until
    // the burst, so each of those needs a new link.
    ProbeFleet fleet(cap + kBurst, options);
    TempDir dir;
    std::string list;
    // The burst's probes are listed too: the list decides who may be scraped, the cap only how
    // many are known at once. An unlisted one would be refused with 403.
    for (size_t i = 0; i < fleet.size(); ++i)
        list += "127.0.0.1 " + std::to_string(fleet.port(i)) + "\n";
    writeFile(dir.file("Connect.txt"), list);

    // prlimit sets the limits and then becomes the exporter by exec, so the child's pid is the
    // exporter's own and its limits can be read from /proc.
    ChildProcess exporter({findOnPath("prlimit"), "--nofile=1024:" + std::to_string(hard), "--",
                           exporterProgram(), "--listen", "127.0.0.1:0", "--max-targets",
                           std::to_string(cap), "--device-list", dir.file("Connect.txt")});
    const std::string line = exporter.readLine();
    ASSERT_EQ(line.rfind("http 127.0.0.1 ", 0), 0u) << line;
    const uint16_t port = static_cast<uint16_t>(std::stoi(line.substr(15)));
    EXPECT_EQ(openFileLimits(exporter.pid()),
              std::make_pair(std::to_string(hard), std::to_string(hard)));
    const std::string trace =
        std::filesystem::path(exporterProgram()).parent_path() / tracelog::kExporterFileName;
    EXPECT_NE(readFile(trace).find("open files: soft limit raised from 1024 to the hard limit " +
                                   std::to_string(hard)),
              std::string::npos);

    // Every known probe holds its link open.
    for (size_t i = 0; i < cap; ++i)
        ASSERT_EQ(sampleValue(httpGet(port, "/probe?target=" + fleet.target(i)).body, "kerrova_up"),
                  "1")
            << i;
    std::atomic<int> answered{0};
    std::vector<std::thread> burst;
    // i is captured by value because the loop goes on changing it while the threads run. The
    // threads only count successes; the check follows once all are joined.
    for (size_t i = cap; i < fleet.size(); ++i)
        burst.emplace_back([&, i] {
            HttpResponse r = httpGet(port, "/probe?target=" + fleet.target(i));
            if (r.status == 200 && sampleValue(r.body, "kerrova_up") == "1") ++answered;
        });
    for (std::thread& t : burst) t.join();
    EXPECT_EQ(answered.load(), static_cast<int>(kBurst));
    // The total covers the scrapes that filled the map as well as the burst.
    const std::string metrics = httpGet(port, "/metrics").body;
    EXPECT_EQ(sampleValue(metrics, "kerrova_exporter_scrape_failures_total"), "0") << metrics;
    EXPECT_EQ(exporter.stop(SIGTERM), 0);
}

TEST(ExporterProgram, UsageErrorsExitWithTwoAndSayWhy) {
    TempDir empty;  // no Connect.txt here
    struct Case {
        std::string arguments;
        std::string said;
    };
    // The cases about other options name a valid target, so that the missing target cannot be the
    // reason for the refusal.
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
        {"--target 10.0.0.1 --web.listen-address=[::1:0", "[::1:0"},
        {"--target 10.0.0.1 --web.telemetry-path /probe", "/probe"},
        {"--target 10.0.0.1 --web.max-requests 0", "--web.max-requests"},
        {"--target 10.0.0.1 --events=1", "--events takes no value"},
        {"--target 10.0.0.1 --web.config.file " + empty.file("missing.yml"), "missing.yml"},
    };
    for (const Case& c : cases) {
        // Run in the empty folder, so that no Connect.txt is picked up by default; the first case,
        // without arguments, depends on it.
        CommandResult r =
            runCommand("cd " + empty.path() + " && " + exporterProgram() + " " + c.arguments);
        EXPECT_EQ(r.exitCode, 2) << c.arguments;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.arguments << ": " << r.err;
    }
    // A well-formed address that cannot be bound is a failure, not a usage error.
    UniqueFd taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, so bind picks a free one and getsockname reads it back. The socket has to
    // stay open until the exporter has tried the same address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(taken.get(), 1), 0);
    ::getsockname(taken.get(), reinterpret_cast<sockaddr*>(&address), &length);
    // sin_port is in network byte order: on a little-endian machine port 8080 (0x1F90) would read
    // as 36895 (0x901F) without ntohs.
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

// The conventional flags: several addresses, each told on its own line, the
// exporter's own figures where the telemetry path says.
TEST(ExporterProgram, ListensOnEveryAddressGivenAndServesItsFiguresAtTheTelemetryPath) {
    ChildProcess exporter({exporterProgram(), "--target", "10.0.0.1", "--web.listen-address",
                           "127.0.0.1:0", "--listen=localhost:0", "--web.telemetry-path=/own"});
    for (int i = 0; i < 2; ++i) {
        const std::string line = exporter.readLine();
        ASSERT_EQ(line.rfind("http 127.0.0.1 ", 0), 0u) << line;
        const uint16_t port = static_cast<uint16_t>(std::stoi(line.substr(15)));
        EXPECT_NE(httpGet(port, "/own").body.find("kerrova_exporter_scrapes_total"),
                  std::string::npos);
        // The telemetry path replaces the default one; it is not served beside it.
        EXPECT_EQ(httpGet(port, "/metrics").status, 404);
        EXPECT_NE(httpGet(port, "/").body.find("href=\"/own\""), std::string::npos);
    }
    EXPECT_EQ(exporter.stop(SIGTERM), 0);
}

// A web configuration that does not load stops the start with the field at fault;
// one that loads says https; a broken change while running is said once and the
// last good configuration is kept.
TEST(ExporterProgram, WebConfigFileAtTheStartAndChangedWhileRunning) {
    TlsFiles tls;
    const std::string web = tls.file("web.yml");
    // It ends with a newline inside the tls_server_config block, so a line indented by two spaces
    // can be appended as one more field of that block.
    const std::string good =
        "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n";
    struct Case {
        std::string yaml, said;
    };
    const Case cases[] = {
        {"tls_server_config:\n  cert_file: server.pem\n", "tls_server_config: missing key_file"},
        {good + "  client_auth_type: Maybe\n", "tls_server_config.client_auth_type"},
        {"basic_auth_users:\n  alice: plain\n", "basic_auth_users.alice"},
        {"tls_server_config: [\n", "not YAML"},
    };
    for (const Case& c : cases) {
        writeFile(web, c.yaml);
        CommandResult r =
            runCommand(exporterProgram() + " --target 10.0.0.1 --web.config.file " + web);
        EXPECT_EQ(r.exitCode, 2) << c.yaml;
        EXPECT_NE(r.err.find(web + ": " + c.said), std::string::npos) << r.err;
    }

    writeFile(web, good);
    // exec puts the exporter in the shell's place, so SIGTERM reaches it and the status is its
    // own. Standard error goes to a file that can be read while it runs.
    ChildProcess exporter({"/bin/sh", "-c",
                           "exec " + exporterProgram() +
                               " --target 10.0.0.1 --listen 127.0.0.1:0 --web.config.file " + web +
                               " 2>" + tls.file("stderr")});
    const std::string line = exporter.readLine();
    ASSERT_EQ(line.rfind("https 127.0.0.1 ", 0), 0u) << line;
    const uint16_t port = static_cast<uint16_t>(std::stoi(line.substr(16)));
    const TlsClient client{tls.pem("ca"), "", ""};
    EXPECT_EQ(httpsGet(port, "/metrics", client).response.status, 200);
    // The exporter gets no signal and no restart: the requests that follow have to be enough for
    // it to notice the change.
    writeFile(web, good + "  min_version: TLS9\n");
    // Several requests, so that a message repeated for each one would show up below.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(httpsGet(port, "/metrics", client).response.status, 200);
    const std::string said = readFile(tls.file("stderr"));
    const std::string message = "web configuration " + web +
                                ": tls_server_config.min_version: unknown TLS version \"TLS9\"";
    EXPECT_NE(said.find(message), std::string::npos) << said;
    // First and last position agree only if the message occurs once. They would also agree if it
    // were absent, which the check before rules out.
    EXPECT_EQ(said.find(message), said.rfind(message)) << said;
    EXPECT_NE(said.find("the last good one is kept"), std::string::npos) << said;
    EXPECT_EQ(exporter.stop(SIGTERM), 0);
}

TEST(ExporterProgram, HelpNamesEveryOptionAndDeviceForm) {
    CommandResult r = runCommand(exporterProgram() + " --help");
    EXPECT_EQ(r.exitCode, 0);
    for (const char* text :
         {"--listen ADDR:PORT", "--web.listen-address ADDR:PORT", "--web.config.file FILE",
          "--web.telemetry-path PATH", "--web.max-requests N", "127.0.0.1:9787", "--target DEVICE",
          "--device-list FILE", "--allow-any-target", "--events", "HOST[:PORT]", "serial:PATH"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

// Neither --target nor --device-list is given, so the folder's Connect.txt alone decides. The
// listed probe is only looked for on the start page and the other address is refused, so the test
// needs no probe to answer.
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
