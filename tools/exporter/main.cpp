// kerrova-exporter: the probes behind a Prometheus scrape endpoint, in the
// multi-target pattern: Prometheus asks /probe?target=DEVICE for each probe.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AllowedTargets.h"
#include "Exporter.h"
#include "HttpServer.h"
#include "WebConfigFile.h"
#include "base/StandardDescriptors.h"
#include "base/TraceLog.h"
#include "devices/DeviceArgument.h"
#include "devices/DeviceListFile.h"

using namespace kerrova;

namespace {

// Beside the node exporter's 9100 and the blackbox exporter's 9115, free in the
// usual exporter ranges.
constexpr const char* kDefaultListen = "127.0.0.1:9787";
// Room for a large site's probes behind one exporter, each with its link open.
constexpr size_t kDefaultMaxTargets = 16384;
// Descriptors kept for connections and the program's own files beside the probes'.
constexpr size_t kFilesBesideTargets = 1024 + 64;

// Printed by --help, with kDeviceForms after it. The defaults are typed out in the text, so a
// change to kDefaultListen, kDefaultMaxTargets, the thread default or Options::telemetryPath has
// to be made here too.
const char* const kUsage =
    "Usage: kerrova-exporter [options]\n"
    "Serves the probes' readings to Prometheus: GET /probe?target=DEVICE answers in\n"
    "the Prometheus text format, /metrics gives the exporter's own figures, / a page\n"
    "with links. Prints \"http ADDR PORT\" (\"https ADDR PORT\" under TLS) for each\n"
    "address once it listens; stops on SIGINT or SIGTERM.\n"
    "\n"
    "  --web.listen-address ADDR:PORT\n"
    "                        where to listen (repeatable; default 127.0.0.1:9787;\n"
    "                        port 0 picks a free one); ADDR is a dotted IPv4 address,\n"
    "                        localhost or a bracketed IPv6 address such as [::1]\n"
    "  --listen ADDR:PORT    the same as --web.listen-address\n"
    "  --web.config.file FILE\n"
    "                        TLS, basic auth and response headers from this web\n"
    "                        configuration file, in the format Prometheus exporters\n"
    "                        share (checked by promtool check web-config); read again\n"
    "                        for new connections whenever it or a file it names\n"
    "                        changes, keeping the last good one when a change is\n"
    "                        broken\n"
    "  --web.telemetry-path PATH\n"
    "                        where the exporter's own figures are served (default\n"
    "                        /metrics)\n"
    "  --web.max-requests N  scrapes served at once at most, one thread each (default\n"
    "                        128); more wait for a thread\n"
    "  --max-targets N       probes kept known with their links open at most (default\n"
    "                        16384, fewer where the open-file limit leaves less\n"
    "                        room); past it the one scraped longest ago is forgotten\n"
    "  --target DEVICE       a probe that may be scraped (repeatable)\n"
    "  --device-list FILE    every probe of this Connect.txt may be scraped\n"
    "  --allow-any-target    any probe on the network may be scraped (usb and serial:\n"
    "                        targets must still be listed)\n"
    "  --events              count new log events for every target (a scrape's\n"
    "                        events=0 or events=1 parameter decides for itself)\n"
    "  --help                this text\n"
    "  --version             the program's version\n"
    "\n"
    "Options that take a value also take it as --option=VALUE. Without --target,\n"
    "--device-list or --allow-any-target the probes of Connect.txt in the current\n"
    "directory may be scraped.\n"
    "\n";

// Exit code 2 stands for a bad command line, and main returns it as well for a web configuration
// that does not load; 1 means the server did not start. As this never returns, the code after a
// failed check can rely on the check having passed.
[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "kerrova-exporter: %s (see --help)\n", message.c_str());
    std::exit(2);
}

// The value of an option that takes a whole number from 1 to most.
long wholeNumber(const std::string& option, const std::string& text, long most) {
    // strtol leaves end at the first character it did not use, so 64k is refused at the k. A
    // number too large for long comes back as LONG_MAX, which is above the limits the callers give
    // and so is refused by the range check.
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < 1 || n > most)
        usageError("bad number for " + option + ": " + text + " (give 1 to " +
                   std::to_string(most) + ")");
    return n;
}

// What the command line settles. main later lowers maxTargets to what the open-file limit allows
// and hands allowed over to the Exporter with std::move, so allowed must not be used after that.
struct Options {
    std::vector<std::string> listen;
    std::string webConfigFile;
    std::string telemetryPath = "/metrics";
    int maxRequests = HttpServer::kDefaultThreads;
    size_t maxTargets = kDefaultMaxTargets;
    AllowedTargets allowed;
    bool countEvents = false;
};

// Any fault ends the program, so a returned Options has passed every check here. Device lists are
// only collected in the loop and read after it, because whether the default list applies is known
// once all the arguments have been seen.
Options parseOptions(int argc, char** argv) {
    Options options;
    bool anyTarget = false;
    std::vector<std::string> lists;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::optional<std::string> inlineValue;
        // Splits at the first equals sign, so the value may contain more of them: --target=a=b
        // becomes --target with the value a=b. An argument that does not start with two dashes is
        // left whole.
        if (auto equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            inlineValue = arg.substr(equals + 1);
            arg.resize(equals);
        }
        // Fetches the current option's value, to be called once for each option that takes one.
        // Without an inline value it moves i on, so that the loop does not read the value as an
        // option; the next argument is taken even if it starts with dashes.
        auto value = [&]() -> std::string {
            // Emptied on use, which lets the check at the end of the loop tell a value that was
            // taken from one that nobody wanted.
            if (inlineValue) return *std::exchange(inlineValue, std::nullopt);
            if (i + 1 >= argc) usageError("missing value for " + arg);
            return argv[++i];
        };
        std::string error;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kDeviceForms, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::puts("kerrova-exporter " KERROVA_VERSION);
            std::exit(0);
        } else if (arg == "--listen" || arg == "--web.listen-address") {
            options.listen.push_back(value());
            ListenAddress address;
            // Parsed here only to refuse a bad address early. The text is what is kept, and main
            // parses it again to print the host.
            if (!parseListenAddress(options.listen.back(), address))
                usageError("bad listen address " + options.listen.back() +
                           ": give IPV4:PORT, localhost:PORT or [IPV6]:PORT");
        } else if (arg == "--web.config.file") {
            options.webConfigFile = value();
            if (options.webConfigFile.empty()) usageError("empty file name for " + arg);
        } else if (arg == "--web.telemetry-path") {
            options.telemetryPath = value();
            if (options.telemetryPath.empty() || options.telemetryPath.front() != '/' ||
                options.telemetryPath == "/" || options.telemetryPath == "/probe")
                usageError("bad telemetry path " + options.telemetryPath +
                           ": give a path from / other than / and /probe");
        } else if (arg == "--web.max-requests") {
            // The ceiling of 4096 also keeps the cast from long to int exact.
            options.maxRequests = static_cast<int>(wholeNumber(arg, value(), 4096));
        } else if (arg == "--max-targets") {
            options.maxTargets = static_cast<size_t>(wholeNumber(arg, value(), 1000000));
        } else if (arg == "--target") {
            if (!options.allowed.add(value(), error)) usageError(error);
        } else if (arg == "--device-list") {
            lists.push_back(value());
        } else if (arg == "--allow-any-target") {
            anyTarget = true;
            options.allowed.allowAnyNetworkTarget();
        } else if (arg == "--events") {
            options.countEvents = true;
        } else {
            usageError("unknown option " + arg);
        }
        // A value still present belongs to an option that takes none: --events=1 ends here instead
        // of passing as plain --events.
        if (inlineValue) usageError(arg + " takes no value");
    }
    if (options.listen.empty()) options.listen.push_back(kDefaultListen);
    // The default list is added only if the file exists, so its absence is not reported as an
    // unreadable list; the check further down then says what to give.
    if (options.allowed.empty() && lists.empty() && fileExists(kDeviceListFile))
        lists.push_back(kDeviceListFile);
    for (const std::string& list : lists) {
        std::string error;
        if (!options.allowed.addDeviceList(list, error)) usageError(error);
    }
    // Also catches device lists that were read but left nothing to scrape. anyTarget is tested on
    // its own, so --allow-any-target may start with no probe listed.
    if (options.allowed.empty() && !anyTarget)
        usageError("no probe may be scraped: give --target, --device-list or --allow-any-target");
    return options;
}

// Each known probe holds a socket and each connection a descriptor: at a large
// site far more than the 1,024 files a service is given by default. Raised to the
// hard limit; the probes kept known are cut to what that leaves room for.
size_t raiseOpenFileLimit(size_t maxTargets) {
    rlimit limit{};
    // With the limit unknown there is nothing to cut by, so the number asked for stands.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return maxTargets;
    const rlim_t soft = limit.rlim_cur;
    if (soft == limit.rlim_max) {
        TraceLog("open files: soft limit %llu, the hard limit\r\n",
                 static_cast<unsigned long long>(soft));
    } else {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) == 0) {
            TraceLog("open files: soft limit raised from %llu to the hard limit %llu\r\n",
                     static_cast<unsigned long long>(soft),
                     static_cast<unsigned long long>(limit.rlim_max));
        } else {
            TraceLog("open files: soft limit %llu could not be raised\r\n",
                     static_cast<unsigned long long>(soft));
            // Put back because the failed attempt had already overwritten it, and the room below
            // is worked out from this field.
            limit.rlim_cur = soft;
        }
    }
    const size_t files = static_cast<size_t>(limit.rlim_cur);
    // 1088 descriptors are set aside: a limit of 4096 leaves room for 3008 probes. At 1152 or
    // fewer the room is a flat 64, which also keeps the unsigned subtraction from wrapping, as
    // 1024 minus 1088 would.
    const size_t room = files > kFilesBesideTargets + 64 ? files - kFilesBesideTargets : 64;
    // The limit can only lower the number asked for, never raise it. The default of 16384 stays
    // whole from 17472 files upwards.
    if (room >= maxTargets) return maxTargets;
    TraceLog("open files: room for %zu probes known, not %zu\r\n", room, maxTargets);
    return room;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before anything that opens a file or socket: a descriptor opened while 0, 1 or 2 is
    // closed would take that number and receive what is printed.
    ensureStandardDescriptors();
    // A trace of its own: a window or CLI started beside it must not rotate it.
    tracelog::setFileNames(tracelog::kExporterFileName, tracelog::kExporterOldFileName);
    Options options = parseOptions(argc, argv);
    // Needs the trace file names set above, since it writes to the trace, and has to run before
    // the Exporter is built with the result.
    options.maxTargets = raiseOpenFileLimit(options.maxTargets);

    // Blocked before the server's threads start, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit this mask from the one that creates them. A SIGTERM that arrives during
    // start-up stays pending until sigwait takes it, so the server is still stopped in the usual
    // way.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A scraper that hangs up early must not end the program.
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    // Stays null without --web.config.file. Declared before the server so that it is destroyed
    // after it, as the settings carry only a bare pointer.
    std::unique_ptr<WebConfigFile> web;
    if (!options.webConfigFile.empty()) {
        web = std::make_unique<WebConfigFile>(options.webConfigFile);
        // Fatal at start, because there is no earlier good configuration to keep serving as there
        // is on a later change.
        if (!web->load(error)) {
            std::fprintf(stderr, "kerrova-exporter: web configuration %s: %s\n",
                         options.webConfigFile.c_str(), error.c_str());
            return 2;
        }
    }

    Exporter exporter(std::move(options.allowed), options.countEvents, options.maxTargets);
    HttpServer server(exporter);
    HttpServer::Settings settings;
    settings.listen = options.listen;
    settings.telemetryPath = options.telemetryPath;
    settings.web = web.get();
    settings.threads = options.maxRequests;
    if (!server.start(settings, error)) {
        std::fprintf(stderr, "kerrova-exporter: %s\n", error.c_str());
        return 1;
    }
    const char* scheme = web && web->servesTls() ? "https" : "http";
    // Runs after start(), since a port given as 0 has no real number until the socket is bound.
    // server.port(i) goes by position, so this list has to keep the order given in
    // settings.listen.
    for (size_t i = 0; i < options.listen.size(); ++i) {
        ListenAddress address;
        parseListenAddress(options.listen[i], address);
        std::printf("%s %s %u\n", scheme, address.host.c_str(),
                    static_cast<unsigned>(server.port(i)));
    }
    // Output to a pipe or file is held in a buffer, and main is about to block: without the flush
    // a program waiting for these lines would not see them until exit.
    std::fflush(stdout);

    int signal = 0;
    // Holds the main thread until one of the two blocked signals comes. Either one is a normal
    // end, so the exit code is 0.
    sigwait(&stopSignals, &signal);
    server.stop();
    return 0;
}
