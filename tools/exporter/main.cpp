// kerrova-exporter: the probes behind a Prometheus scrape endpoint, in the
// multi-target pattern: Prometheus asks /probe?target=DEVICE for each probe.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AllowedTargets.h"
#include "Exporter.h"
#include "HttpServer.h"
#include "base/StandardDescriptors.h"
#include "base/TraceLog.h"
#include "devices/DeviceArgument.h"
#include "devices/DeviceListFile.h"

using namespace kerrova;

namespace {

// Beside the node exporter's 9100 and the blackbox exporter's 9115, free in the
// usual exporter ranges.
constexpr const char* kDefaultListen = "127.0.0.1:9787";

const char* const kUsage =
    "Usage: kerrova-exporter [options]\n"
    "Serves the probes' readings to Prometheus: GET /probe?target=DEVICE answers in\n"
    "the Prometheus text format, /metrics gives the exporter's own figures, / a page\n"
    "with links. Prints \"http ADDR PORT\" once it listens; stops on SIGINT or SIGTERM.\n"
    "\n"
    "  --listen ADDR:PORT    where to listen (default 127.0.0.1:9787; port 0 picks a\n"
    "                        free one); ADDR is a dotted IPv4 address, localhost or\n"
    "                        a bracketed IPv6 address such as [::1]\n"
    "                        (where the HTTP library supports IPv6)\n"
    "  --target DEVICE       a probe that may be scraped (repeatable)\n"
    "  --device-list FILE    every probe of this Connect.txt may be scraped\n"
    "  --allow-any-target    any probe on the network may be scraped (usb and serial:\n"
    "                        targets must still be listed)\n"
    "  --events              count new log events for every target (a scrape's\n"
    "                        events=0 or events=1 parameter decides for itself)\n"
    "  --help                this text\n"
    "  --version             the program's version\n"
    "\n"
    "Without --target, --device-list or --allow-any-target the probes of Connect.txt\n"
    "in the current directory may be scraped.\n"
    "\n";

// Exit status 2 stands for a bad command line, 1 for a server that did not start. Being noreturn,
// it can end the value lambda in parseOptions without a value to return.
[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "kerrova-exporter: %s (see --help)\n", message.c_str());
    std::exit(2);
}

// The outcome of the command line. main moves allowed into the exporter but still needs listen
// afterwards, to start the server and to print the address.
struct Options {
    std::string listen = kDefaultListen;
    AllowedTargets allowed;
    bool countEvents = false;
};

// Walks the arguments once, adding each --target at once but only collecting the list files. They
// are read after the loop, when it is known whether the default list is needed. An error ends the
// program, so Options that come back hold at least one probe or the permission for any network
// target.
Options parseOptions(int argc, char** argv) {
    Options options;
    bool anyTarget = false;
    std::vector<std::string> lists;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the option and moves i onto it, so that the loop does not take
        // it for an option. Call it once per option: with --listen [::1]:9787 a second call would
        // swallow whatever follows the address.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usageError("missing value for " + arg);
            return argv[++i];
        };
        std::string error;
        if (arg == "--help" || arg == "-h") {
            // Help ends the program where it stands in the line: an unknown option to its left is
            // reported first, one to its right is never looked at.
            std::fputs(kUsage, stdout);
            std::fputs(kDeviceForms, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::puts("kerrova-exporter " KERROVA_VERSION);
            std::exit(0);
        } else if (arg == "--listen") {
            options.listen = value();
            // Parsed only to turn down a bad address before anything starts. The text itself is
            // kept, and main parses it again for its output.
            ListenAddress address;
            if (!parseListenAddress(options.listen, address))
                usageError("bad listen address " + options.listen +
                           ": give IPV4:PORT, localhost:PORT or [IPV6]:PORT");
        } else if (arg == "--target") {
            if (!options.allowed.add(value(), error)) usageError(error);
        } else if (arg == "--device-list") {
            lists.push_back(value());
        } else if (arg == "--allow-any-target") {
            // Remembered for the last check, which accepts an empty set of targets when this
            // option was given.
            anyTarget = true;
            options.allowed.allowAnyNetworkTarget();
        } else if (arg == "--events") {
            options.countEvents = true;
        } else {
            usageError("unknown option " + arg);
        }
    }
    // A missing default file is no error at this point; the check at the end then reports that no
    // probe may be scraped.
    if (options.allowed.empty() && lists.empty() && fileExists(kDeviceListFile))
        lists.push_back(kDeviceListFile);
    for (const std::string& list : lists) {
        std::string error;
        if (!options.allowed.addDeviceList(list, error)) usageError(error);
    }
    // Also catches lists that were read without error but brought no probe.
    if (options.allowed.empty() && !anyTarget)
        usageError("no probe may be scraped: give --target, --device-list or --allow-any-target");
    return options;
}

// Each known probe holds a socket and each scrape a connection: at the target cap
// a burst of scrapes needs more than the 1,024 files a service is given by default.
void raiseOpenFileLimit() {
    rlimit limit{};
    // Failing here or below does not stop the exporter; it goes on with the limit it has.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t soft = limit.rlim_cur;
    if (soft == limit.rlim_max) {
        TraceLog("open files: soft limit %llu, the hard limit\r\n",
                 static_cast<unsigned long long>(soft));
        return;
    }
    // A process may raise its soft limit up to the hard one without privileges: with 1024 soft and
    // 4096 hard it ends at 4096.
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0)
        TraceLog("open files: soft limit raised from %llu to the hard limit %llu\r\n",
                 static_cast<unsigned long long>(soft),
                 static_cast<unsigned long long>(limit.rlim_max));
    else
        TraceLog("open files: soft limit %llu could not be raised\r\n",
                 static_cast<unsigned long long>(soft));
}

}  // namespace

// The order matters: the trace gets its file names before raiseOpenFileLimit writes to it, the
// signals are blocked before the server starts its threads, and the http line is printed only once
// the server has started.
int main(int argc, char** argv) {
    ensureStandardDescriptors();
    // A trace of its own: a window or CLI started beside it must not rotate it.
    tracelog::setFileNames(tracelog::kExporterFileName, tracelog::kExporterOldFileName);
    Options options = parseOptions(argc, argv);
    raiseOpenFileLimit();

    // Blocked before the server's threads start, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit this mask. A stop signal that arrives before sigwait stays pending and
    // is picked up there, so an early one is not lost.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A scraper that hangs up early must not end the program.
    signal(SIGPIPE, SIG_IGN);

    // From here options.allowed is moved from and must not be used. The server refers to the
    // exporter and is declared after it, so it is destroyed first.
    Exporter exporter(std::move(options.allowed), options.countEvents);
    HttpServer server(exporter);
    std::string error;
    if (!server.start(options.listen, error)) {
        std::fprintf(stderr, "kerrova-exporter: %s\n", error.c_str());
        return 1;
    }
    ListenAddress address;
    parseListenAddress(options.listen, address);
    // The port comes from the server, because the option may have said 0 and left the choice open.
    std::printf("http %s %u\n", address.host.c_str(), static_cast<unsigned>(server.port()));
    // Into a pipe stdout is buffered, and main now sleeps in sigwait; without the flush a program
    // waiting for this line would not get it.
    std::fflush(stdout);

    // From here on the name hides the function signal, which was needed above.
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
    return 0;
}
