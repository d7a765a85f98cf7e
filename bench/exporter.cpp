// kerrova-exporter's figures. Parallel scrapes: 50 simulated probes, one scrape of
// each at once through the exporter's HTTP server, against the slowest of the same
// scrapes made one at a time (target <= 1.5). Overhead: a scrape of a healthy probe
// against the bare floor, the same request frames as plain UDP ping-pongs with
// nothing of the program in between (target floor/scrape >= 0.8).
// With --targets N --silent K --seconds S: the exporter program, started with a
// soft limit of 1,024 open files as a service is, under Prometheus's scrape pattern
// over N simulated probes (K of them silent): each once per interval, spread over
// it. It ends with "exporter: targets= scrapes= late= cpu_ms_per_scrape= rss_kb=
// threads= fds=": late counts scrapes not answered in full within the time-out of
// their due time; the last three are the most seen during the run.
#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <queue>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BareExchange.h"
#include "Exporter.h"
#include "HttpServer.h"
#include "ProbeFleet.h"
#include "ProbeSimulator.h"
#include "UdpProbeServer.h"
#include "base/UniqueFd.h"
#include "link/UDPCommController.h"
#include "protocol/ProbeProtocol.h"

using namespace kerrova;
using bench::Clock;

namespace {

// Measures the exporter in two ways. Without options it runs an in-process exporter and HTTP
// server over simulated probes, compares scrapes made at once with scrapes made alone, and replays
// one scrape's recorded frames as bare UDP to price the exporter's own work. With options it
// starts the exporter as a child process and loads it either from a pool of scraper threads fed by
// a timed queue or from a real Prometheus, while the main thread samples the child through /proc.
// In both modes the probes must be up before the exporter is asked for them, and they must outlive
// it.
constexpr int kProbes = 50;

std::string targetOf(uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Seconds one GET of the page takes over a fresh connection, as Prometheus makes it;
// negative when it failed.
double timedGet(uint16_t port, const std::string& path) {
    // The clock starts before the socket is made, so the figure includes the TCP connect as well
    // as the request and the page.
    auto start = Clock::now();
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return -1;
    const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    if (::send(sock.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return -1;
    std::string all;
    char buffer[4096];
    // The request is HTTP/1.0 without keep-alive, so the end of the page is the server closing the
    // connection: recv then returns 0 and the loop ends.
    for (ssize_t n; (n = ::recv(sock.get(), buffer, sizeof buffer, 0)) > 0;)
        all.append(buffer, static_cast<size_t>(n));
    // A page that arrives whole but reports the probe as down is a failure here too, so a timing
    // is returned just for a scrape that reached its probe.
    if (all.find("kerrova_up 1") == std::string::npos) return -1;
    return bench::secondsSince(start);
}

// One simulator and one UDP server per probe, with the exporter and its HTTP server in this same
// process. The constructor builds them in the order they refer to one another, and aborts if a
// server cannot start.
struct Fleet {
    explicit Fleet(int answerDelayMs) {
        for (int i = 0; i < kProbes; ++i) {
            sim::SimOptions options;
            options.initial.steadyReadings = true;
            options.faults.delayMs = answerDelayMs;
            // Recording keeps the request frames a simulator gets, which overhead() reads back
            // with received() to know what one scrape sends.
            options.record = true;
            simulators.push_back(std::make_unique<sim::ProbeSimulator>(options));
            servers.push_back(std::make_unique<sim::UdpProbeServer>(*simulators.back()));
            // Port 0 lets the system pick a free port. The allowed list below and path() both read
            // it back through port(), so it is settled before either is used.
            if (!servers.back()->start(0)) std::abort();
        }
        AllowedTargets allowed;
        std::string error;
        for (const auto& server : servers) allowed.add(targetOf(server->port()), error);
        exporter = std::make_unique<Exporter>(std::move(allowed), false);
        http = std::make_unique<HttpServer>(*exporter);
        if (!http->start("127.0.0.1:0", error)) std::abort();
    }
    std::string path(int i) const { return "/probe?target=" + targetOf(servers[i]->port()); }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // HTTP server goes before the exporter it refers to, and the UDP servers before the simulators
    // they answer for.
    std::vector<std::unique_ptr<sim::ProbeSimulator>> simulators;
    std::vector<std::unique_ptr<sim::UdpProbeServer>> servers;
    std::unique_ptr<Exporter> exporter;
    std::unique_ptr<HttpServer> http;
};

// Times the probes' scrapes one after another, then all together, and divides the wall time of the
// whole batch by the slowest single scrape. If the slowest alone takes 20 ms and the batch 25 ms,
// the ratio is 1.25; scrapes served strictly in turn would bring it towards the number of probes.
void parallelScrapes(int answerDelayMs) {
    Fleet fleet(answerDelayMs);
    for (int i = 0; i < kProbes; ++i)  // connect every device outside the timing
        if (timedGet(fleet.http->port(), fleet.path(i)) < 0) std::abort();
    double slowestAlone = 0;
    for (int i = 0; i < kProbes; ++i)
        slowestAlone = std::max(slowestAlone, timedGet(fleet.http->port(), fleet.path(i)));

    // Sized before the threads start and never resized: each thread writes its own element, so no
    // lock is needed, and the joins make the values visible here.
    std::vector<double> took(kProbes);
    // Holds the threads back until they have all been created. Without it the first scrapes would
    // be over before the last thread existed, and the cost of creating threads would be in the
    // total.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kProbes; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            took[i] = timedGet(fleet.http->port(), fleet.path(i));
        });
    auto start = Clock::now();
    go = true;
    for (auto& t : threads) t.join();
    const double total = bench::secondsSince(start);
    // timedGet gives a negative time for a failed scrape. One such value would make the batch look
    // faster than it was, so the run stops instead of printing a ratio.
    if (*std::min_element(took.begin(), took.end()) < 0) std::abort();
    std::printf(
        "answers delayed %d ms: %d scrapes at once %.1f ms, slowest alone %.1f ms, "
        "slowest at once %.1f ms; ratio %.2f (target <= 1.5)\n",
        answerDelayMs, kProbes, total * 1e3, slowestAlone * 1e3,
        *std::max_element(took.begin(), took.end()) * 1e3, total / slowestAlone);
}

// Seconds the frames take as bare ping-pongs with the simulator.
double bareFrames(uint16_t port, const std::vector<Frame>& frames, int rounds) {
    // The socket is connected, so send needs no address and recv accepts datagrams from this
    // simulator's port alone.
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to);
    auto start = Clock::now();
    for (int r = 0; r < rounds; ++r)
        for (Frame frame : frames) {
            if (::send(fd.get(), frame.data(), frame.size(), 0) != kFrameSize) std::abort();
            // The answer overwrites the request in the same buffer. The loop takes each frame by
            // value for this reason, so the list still holds the requests for the next round.
            if (::recv(fd.get(), frame.data(), frame.size(), 0) != kFrameSize) std::abort();
        }
    return bench::secondsSince(start);
}

// Seconds the frames take through ProbeProtocol's exchange on the program's UDP link.
double protocolFrames(uint16_t port, const std::vector<Frame>& frames, int rounds) {
    UDPCommController link(0x7F000001, port);
    ProbeProtocol protocol(&link);
    int32_t serial = 0;
    protocol.GetSerialNumber(serial);  // opens and synchronises outside the timing
    auto start = Clock::now();
    for (int r = 0; r < rounds; ++r)
        for (Frame request : frames) {
            Frame answer{};
            // A failed exchange ends the program, since time-outs or retries in the sum would no
            // longer compare with the bare ping-pongs.
            if (protocol.transact(request, answer) != 0) std::abort();
        }
    return bench::secondsSince(start);
}

// Finds out which frames one scrape of a connected probe sends, then times those same frames bare,
// through ProbeProtocol, as a direct call of the exporter, and over HTTP. The differences between
// the four figures show what each layer adds.
void overhead(int rounds) {
    Fleet fleet(0);
    Exporter& exporter = *fleet.exporter;
    sim::ProbeSimulator& simulator = *fleet.simulators[0];
    const std::string target = targetOf(fleet.servers[0]->port());
    // The first scrape connects, and its extra frames must not count. The record is therefore
    // cleared after it, and the second scrape leaves just the frames of a scrape on an open
    // connection.
    exporter.probe(target, "", "");  // connects
    simulator.setFaults({});         // clears the record
    exporter.probe(target, "", "");
    // A copy, taken before the timed runs: those add to the simulator's record, but the list
    // replayed stays that of one scrape.
    const std::vector<Frame> frames = simulator.received();

    const uint16_t port = fleet.servers[0]->port();
    // Seconds per scrape, started far above any real figure so that the first round replaces them.
    // The lowest of five rounds is kept, as other load on the machine can only add time.
    double bare = 1e9, exchange = 1e9, direct = 1e9, http = 1e9;
    // The four ways take turns within each round, so a busy spell of the machine touches them all
    // and not one figure alone.
    for (int best = 0; best < 5; ++best) {
        bare = std::min(bare, bareFrames(port, frames, rounds) / rounds);
        exchange = std::min(exchange, protocolFrames(port, frames, rounds) / rounds);
        auto start = Clock::now();
        for (int r = 0; r < rounds; ++r) exporter.probe(target, "", "");
        direct = std::min(direct, bench::secondsSince(start) / rounds);
        start = Clock::now();
        for (int r = 0; r < rounds; ++r) timedGet(fleet.http->port(), fleet.path(0));
        http = std::min(http, bench::secondsSince(start) / rounds);
    }
    // The ratios put the floor on top, so 1 means no overhead: a floor of 800 us against a scrape
    // of 1000 us prints 0.80, just on the target.
    std::printf(
        "healthy scrape, %zu exchanges: bare floor %.1f us; ProbeProtocol alone %.1f us "
        "(floor/it %.2f); exporter %.1f us (floor/scrape %.2f, target >= 0.8); "
        "over HTTP with a new connection %.1f us (floor/scrape %.2f)\n",
        frames.size(), bare * 1e6, exchange * 1e6, bare / exchange, direct * 1e6, bare / direct,
        http * 1e6, bare / http);
}

// --- The exporter program under Prometheus's scrape pattern ---------------------

struct FleetRun {
    // With these defaults a scrape falls due every 15 s / 4000 = 3.75 ms, about 267 a second, and
    // one probe in ten does not answer.
    size_t targets = 4000;
    size_t silent = 400;
    double seconds = 60;
    double interval = 15;     // Prometheus's scrape_interval
    double timeout = 10;      // and scrape_timeout
    rlim_t softFiles = 1024;  // what systemd gives a service
    bool tls = false;         // TLS with basic auth
    bool prometheus = false;  // scraped by a real Prometheus
};

// What a TLS run needs: a key and certificate, a web configuration with one user,
// in a folder of its own.
struct TlsSetup {
    std::string folder, webConfig, authorization;
    // The client side's TLS context, shared by the scrapers' connections. They hold a plain
    // pointer to it, so it has to outlive them.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> client{nullptr, SSL_CTX_free};

    // Makes the files first and the client context last, because the context loads the certificate
    // that openssl has just written. Any step that fails aborts the program.
    TlsSetup() {
        char name[] = "/tmp/bench-exporter-XXXXXX";
        if (::mkdtemp(name) == nullptr) std::abort();
        folder = name;
        // The certificate is self-signed, so the same file serves as the client's CA. The address
        // is given as a subjectAltName because Prometheus, a Go program, checks the host against
        // that and not against the CN.
        const std::string make = "cd " + folder +
                                 " && openssl req -x509 -newkey ec -pkeyopt "
                                 "ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench "
                                 "-addext subjectAltName=IP:127.0.0.1 -keyout server.key "
                                 "-out server.pem 2>/dev/null";
        if (std::system(make.c_str()) != 0) std::abort();
        char salt[CRYPT_GENSALT_OUTPUT_SIZE];
        // The prefix selects bcrypt and the 10 is its cost, 2^10 rounds for one check of the
        // password. That work falls on the exporter's side of a TLS run.
        if (crypt_gensalt_rn("$2b$", 10, nullptr, 0, salt, sizeof salt) == nullptr) std::abort();
        crypt_data data{};
        const std::string hash = crypt_r("bench-secret", salt, &data);
        webConfig = folder + "/web.yml";
        std::ofstream(webConfig) << "tls_server_config:\n  cert_file: server.pem\n"
                                    "  key_file: server.key\nbasic_auth_users:\n  prometheus: "
                                 << hash << "\n";
        const std::string plain = "prometheus:bench-secret";
        // Base64 turns every 3 bytes, the last group filled up, into 4 characters, and
        // EVP_EncodeBlock adds a NUL. The 23 bytes here need 4 * 8 + 1 = 33; the call returns 32,
        // and the resize drops the NUL, which would otherwise end up inside the header.
        std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
        encoded.resize(static_cast<size_t>(EVP_EncodeBlock(
            reinterpret_cast<unsigned char*>(encoded.data()),
            reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()))));
        // Ends with its own line break so that it can be put into a request as a whole header
        // line. For plain HTTP an empty string takes its place and adds no line.
        authorization = "Authorization: Basic " + encoded + "\r\n";
        client.reset(SSL_CTX_new(TLS_client_method()));
        // With peer verification on, the handshake fails unless the server shows a certificate
        // that leads to the one loaded below.
        SSL_CTX_set_verify(client.get(), SSL_VERIFY_PEER, nullptr);
        if (SSL_CTX_load_verify_locations(client.get(), (folder + "/server.pem").c_str(),
                                          nullptr) != 1)
            std::abort();
    }
    ~TlsSetup() { std::filesystem::remove_all(folder); }
};

// The exporter started as a service is: a soft limit of open files, its output on
// a pipe whose first line says where it listens.
struct ExporterProcess {
    pid_t pid = -1;
    uint16_t port = 0;

    // Starts the program and returns once it has said which port it listens on, so port is valid
    // as soon as the object exists. A program that cannot be started or prints something else ends
    // the benchmark with status 1.
    ExporterProcess(rlim_t softFiles, const std::string& webConfig) {
        int out[2];
        if (::pipe(out) != 0) std::abort();
        const std::string program = KERROVA_EXPORTER_PROGRAM;
        std::vector<std::string> args = {program, "--listen", "127.0.0.1:0", "--allow-any-target"};
        if (!webConfig.empty()) {
            args.push_back("--web.config.file");
            args.push_back(webConfig);
        }
        // Pointers into the strings of args, which must not change from here on. The array is
        // built before the fork so that the child allocates nothing: fork copies just the calling
        // thread, and an allocator lock held by another would stay locked.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // The hard limit stays as it was read; the soft one alone is changed. It is applied in the
        // child, since this process needs its own raised limit for the probes' sockets.
        limit.rlim_cur = softFiles;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(127);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The stream is left open after the first line. With the read end closed, anything the
        // exporter printed later would raise SIGPIPE in it.
        std::FILE* lines = ::fdopen(out[0], "r");
        char line[128] = {};
        // When the child could not be executed, its end of the pipe closes and fgets returns null.
        // The first pattern does not match an https line, as the s stands where it expects the
        // address, so the second one is tried.
        if (std::fgets(line, sizeof line, lines) == nullptr ||
            (std::sscanf(line, "http 127.0.0.1 %hu", &port) != 1 &&
             std::sscanf(line, "https 127.0.0.1 %hu", &port) != 1)) {
            std::fprintf(stderr, "bench_exporter: %s did not start\n", program.c_str());
            std::exit(1);
        }
    }
    // Asks the exporter to end and waits for it, so that no zombie is left and whatever is
    // destroyed after this object is no longer in use by it.
    ~ExporterProcess() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }

    std::string proc(const char* file) const { return "/proc/" + std::to_string(pid) + "/" + file; }
    // User and system CPU time so far, in milliseconds.
    double cpuMs() const {
        std::ifstream in(proc("stat"));
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // The second field is the program's name in parentheses and may itself hold spaces or
        // parentheses. Counting therefore starts after the last one: two characters on is field 3,
        // the state.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        // Fields 14 and 15 are the user and system time in clock ticks. At 100 ticks a second, 250
        // ticks come out as 2500 ms, and the finest step is 10 ms.
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stod(field);
        return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    // The number after a key of /proc's status file, or -1 when the key is not there. For the line
    // "Threads:" followed by a tab and 12 it returns 12, as atol skips the blank; VmRSS is given
    // in kB.
    long status(const std::string& key) const {
        std::ifstream in(proc("status"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
        return -1;
    }
    // Counts the entries of the process's fd folder, one for each open descriptor. The descriptor
    // used for reading the folder belongs to this process and is not among them.
    long fds() const {
        long n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(proc("fd"))) ++n;
        return n;
    }
};

// One scraper's connection to the exporter, kept between scrapes as Prometheus keeps
// its own, made again after a failure; over TLS when given a client context.
class ScrapeConnection {
  public:
    // Connects nothing yet: the first get() does. The context is borrowed, not owned, and is null
    // for plain HTTP.
    ScrapeConnection(uint16_t port, SSL_CTX* tls, std::string authorization)
        : port_(port), tls_(tls), authorization_(std::move(authorization)) {}

    // One scrape as Prometheus makes it: the time-out in its header, and given up at
    // the time-out. The seconds it took, or negative when no whole page came.
    double scrape(const std::string& target, double timeout) {
        const auto start = Clock::now();
        const std::string page = get("/probe?target=" + target, timeout);
        // Looks for the duration metric, not for "kerrova_up 1" as timedGet does, so a page need
        // not say that the probe is up to count as an answer.
        if (page.find("kerrova_scrape_duration_seconds") == std::string::npos) return -1;
        return bench::secondsSince(start);
    }
    // The body of a 200 answer to a GET; empty otherwise.
    std::string get(const std::string& path, double timeout) {
        // The socket is invalid before the first request and after every fail(), so this one test
        // covers both the first connection and the reconnection. Opening falls within the time
        // that scrape() measures.
        if (!sock_.valid() && !open(timeout)) return fail();
        char timeoutText[32];
        std::snprintf(timeoutText, sizeof timeoutText, "%g", timeout);
        const std::string request =
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization_ +
            "X-Prometheus-Scrape-Timeout-Seconds: " + timeoutText + "\r\n\r\n";
        if (!sendAll(request)) return fail();
        std::string all;
        size_t headEnd = std::string::npos, length = 0;
        char buffer[8192];
        // Reads until the head and the announced body are both in. With the blank line found at
        // 150 and a length of 1000, it stops at 150 + 4 + 1000 = 1154 bytes. The first test also
        // keeps npos out of the sum.
        while (headEnd == std::string::npos || all.size() < headEnd + 4 + length) {
            const int n = receive(buffer, sizeof buffer);
            // Zero means the server closed and a negative value an error or an expired time limit.
            // Either way the page is incomplete and the connection cannot be used again.
            if (n <= 0) return fail();
            all.append(buffer, static_cast<size_t>(n));
            if (headEnd == std::string::npos &&
                (headEnd = all.find("\r\n\r\n")) != std::string::npos) {
                // The length must stand in the head: a match beyond the blank line would be text
                // of the body. The 16 below is the length of the searched name with its colon and
                // space.
                const auto at = all.find("Content-Length: ");
                if (at == std::string::npos || at > headEnd) return fail();
                length = std::strtoul(all.c_str() + at + 16, nullptr, 10);
            }
        }
        // An answer that announces the end of the connection counts as a failure even with status
        // 200, because the next scrape could not reuse it. When the header is absent, find returns
        // npos, which is not below headEnd.
        if (all.compare(0, 13, "HTTP/1.1 200 ") != 0 || all.find("Connection: close") < headEnd)
            return fail();
        return all.substr(headEnd + 4);
    }
    long connections() const { return connections_; }

  private:
    // Sets up the socket and, with a context, the TLS handshake on top. A false result can leave
    // either half made; get() passes it to fail(), which clears both.
    bool open(double timeout) {
        ++connections_;
        sock_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The limits are set before connect because on Linux the send limit bounds the connect as
        // well. They carry over to the TLS handshake and reads, which use the same socket.
        timeval wait{static_cast<time_t>(timeout), 0};
        ::setsockopt(sock_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(sock_.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(sock_.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
        if (tls_ == nullptr) return true;
        ssl_.reset(SSL_new(tls_));
        // OpenSSL does not take ownership of the descriptor given this way: sock_ still closes it.
        SSL_set_fd(ssl_.get(), sock_.get());
        return SSL_connect(ssl_.get()) == 1;
    }
    bool sendAll(const std::string& data) {
        if (ssl_) return SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size())) > 0;
        // A short send counts as a failure, as there is no loop to send the rest. MSG_NOSIGNAL
        // turns a connection closed by the other side into an error result instead of a SIGPIPE
        // that would end the benchmark.
        return ::send(sock_.get(), data.data(), data.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(data.size());
    }
    int receive(char* buffer, int size) {
        if (ssl_) return SSL_read(ssl_.get(), buffer, size);
        return static_cast<int>(::recv(sock_.get(), buffer, static_cast<size_t>(size), 0));
    }
    // Drops the connection so that the next get() opens a new one, and returns the empty string
    // its callers hand on. The TLS object goes before its socket, and the thread's OpenSSL error
    // queue is emptied so that old errors are not taken for those of a later call.
    std::string fail() {
        ssl_.reset();
        sock_.reset();
        ERR_clear_error();
        return {};
    }

    uint16_t port_;
    SSL_CTX* tls_;
    std::string authorization_;
    UniqueFd sock_;
    // Declared after sock_, so it is freed first, while the socket is still open.
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, SSL_free};
    // Counts attempts, including those that fail. A scraper whose connection holds throughout adds
    // 1 to the printed total, so anything above one per scraper in use shows reconnections.
    long connections_ = 0;
};

// Raises this process's file limit on the way to the options. It is called for the fleet's
// constructor argument, so the higher limit holds before the first probe is made.
sim::SimOptions steadyProbe() {
    // The probes' sockets are in this process: it needs room for all of them.
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    // A process may raise its soft limit as far as the hard one without privileges.
    own.rlim_cur = own.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &own);
    sim::SimOptions options;
    options.initial.steadyReadings = true;
    return options;
}

// The probes (the silent ones spread through the list), the TLS files when asked,
// and the exporter program.
struct RunSetup {
    // Members are built in the order they are declared, not in that of this list: the probes, then
    // the TLS files, then the exporter, which needs the path of the web configuration. They go in
    // reverse, so the exporter has ended before its files and probes disappear.
    explicit RunSetup(const FleetRun& run)
        : fleet(run.targets, steadyProbe()),
          tls(run.tls ? std::make_unique<TlsSetup>() : nullptr),
          exporter(run.softFiles, tls ? tls->webConfig : "") {
        // Even steps through the list: 400 silent of 4000 gives probes 0, 10, 20 up to 3990, and 3
        // of 7 gives 0, 2 and 4. As silent never exceeds targets, no index comes up twice.
        for (size_t s = 0; s < run.silent; ++s)
            fleet.simulator(s * run.targets / std::max<size_t>(run.silent, 1)).setSilent(true);
    }
    test::ProbeFleet fleet;
    std::unique_ptr<TlsSetup> tls;
    ExporterProcess exporter;
};

// The most descriptors, threads and resident memory the exporter had, sampled.
struct Peaks {
    // Highest values seen at the moments of sampling; a peak between two samples is missed.
    long fds = 0, threads = 0, rssKb = 0;
    void sample(const ExporterProcess& exporter) {
        fds = std::max(fds, exporter.fds());
        threads = std::max(threads, exporter.status("Threads"));
        rssKb = std::max(rssKb, exporter.status("VmRSS"));
    }
};

// The main thread plays the clock: it moves each scrape from the schedule to the queue when it
// falls due, and samples the exporter while it waits. The scrapers take scrapes from the queue,
// and the figures are worked out after they have all been joined.
void fleetRun(const FleetRun& run) {
    RunSetup setup(run);
    test::ProbeFleet& fleet = setup.fleet;
    std::unique_ptr<TlsSetup>& tls = setup.tls;
    ExporterProcess& exporter = setup.exporter;

    // Each target once per interval at its own offset, spread over the interval as
    // Prometheus spreads them; a pool of scrapers takes them as they fall due.
    struct Due {
        Clock::time_point at;
        size_t target;
        // Together with std::greater this turns the priority queue round, so its top is the scrape
        // due earliest.
        bool operator>(const Due& o) const { return at > o.at; }
    };
    // The short lead gives the scraper threads time to start before the first scrape falls due.
    const auto start = Clock::now() + std::chrono::milliseconds(200);
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(run.seconds));
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(run.interval));
    // Holds one entry per target, its next scrape. With 4000 targets over 15 s, target i starts i
    // * 3.75 ms after the beginning.
    std::priority_queue<Due, std::vector<Due>, std::greater<>> schedule;
    for (size_t i = 0; i < run.targets; ++i)
        schedule.push(
            {start + interval * static_cast<long>(i) / static_cast<long>(run.targets), i});

    // Guards queue, finished and took. The counters below are atomics and are changed without it.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Due> queue;
    bool finished = false;
    std::atomic<long> scrapes{0}, late{0}, failed{0}, connections{0};
    std::vector<double> took;
    auto scraper = [&] {
        // One connection per scraper, kept for whichever targets it is given, since they are all
        // reached through the same exporter.
        ScrapeConnection connection(exporter.port, tls ? tls->client.get() : nullptr,
                                    tls ? tls->authorization : "");
        for (;;) {
            Due due;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return finished || !queue.empty(); });
                // Woken with an empty queue means finished. Scrapes still queued at the end are
                // taken first, so all that fell due are made and counted.
                if (queue.empty()) {
                    connections += connection.connections();
                    return;
                }
                due = queue.front();
                queue.pop_front();
            }
            const double seconds = connection.scrape(fleet.target(due.target), run.timeout);
            // Measured from the due time, so waiting in the queue counts too: a scrape picked up
            // 0.5 s late that takes 9.8 s is 10.3 s past due and late for a 10 s time-out, though
            // it did not fail.
            const double sinceDue = bench::secondsSince(due.at);
            ++scrapes;
            if (seconds < 0) ++failed;
            if (seconds < 0 || sinceDue > run.timeout) ++late;
            std::lock_guard lock(mutex);
            // A failed scrape enters the quantiles as the whole time-out, however soon it failed,
            // so that a quick refusal cannot improve them.
            took.push_back(seconds < 0 ? run.timeout : seconds);
        }
    };
    // Enough that a scrape never waits for a scraper: every silent probe's scrape
    // may take the whole time-out.
    std::vector<std::thread> scrapers;
    // With the default settings, 400 silent probes every 15 s, each holding a scraper for up to 10
    // s, keep about 267 busy, which leaves room for the healthy ones.
    for (int i = 0; i < 512; ++i) scrapers.emplace_back(scraper);

    Peaks peaks;
    // Read before the first scrape, so the CPU time of the exporter's start is not charged to the
    // scrapes.
    const double cpuBefore = exporter.cpuMs();
    auto nextSample = Clock::now();
    while (!schedule.empty() && schedule.top().at < end) {
        const Due due = schedule.top();
        while (Clock::now() < due.at) {
            if (Clock::now() >= nextSample) {
                peaks.sample(exporter);
                // Advances by a fixed step from the last planned time, not from now, so the
                // sampling does not drift. The sleep below ends at whichever comes first, the next
                // scrape or the next sample.
                nextSample += std::chrono::milliseconds(250);
            }
            std::this_thread::sleep_until(std::min(due.at, nextSample));
        }
        schedule.pop();
        {
            std::lock_guard lock(mutex);
            // The lock covers just the push, so scrapers finishing their work are hardly held up
            // by the clock.
            queue.push_back(due);
        }
        ready.notify_one();
        // The next time is counted from the due time, so a late main thread does not shift the
        // schedule. 4000 targets every 15 s for 60 s make 16000 scrapes.
        schedule.push({due.at + interval, due.target});
    }
    {
        std::lock_guard lock(mutex);
        // Set under the mutex: otherwise a scraper that had just found it false but was not yet
        // waiting would miss the wake-up below and never end.
        finished = true;
    }
    ready.notify_all();
    for (std::thread& t : scrapers) t.join();
    // Taken after the joins, so it includes the scrapes that were still running at the end, and
    // while the exporter is still alive, as its /proc entry goes with it.
    const double cpuMs = exporter.cpuMs() - cpuBefore;

    std::sort(took.begin(), took.end());
    auto quantile = [&](double q) {
        // Picks from the sorted times without interpolating: of 1000 values, 0.5 takes index 500.
        // The cap keeps the index inside the list, and an empty list gives 0.
        return took.empty() ? 0.0 : took[std::min(took.size() - 1, size_t(q * took.size()))] * 1e3;
    };
    std::printf(
        "scrape every %.0f s, time-out %.0f s, %zu silent, %s; exporter started with a soft "
        "limit of %lu open files; answers p50 %.1f ms p99 %.1f ms max %.1f ms; "
        "failed %ld\n",
        run.interval, run.timeout, run.silent, run.tls ? "TLS with basic auth" : "plain HTTP",
        static_cast<unsigned long>(run.softFiles), quantile(0.5), quantile(0.99),
        took.empty() ? 0.0 : took.back() * 1e3, failed.load());
    std::printf(
        "exporter: targets=%zu scrapes=%ld late=%ld cpu_ms_per_scrape=%.3f rss_kb=%ld "
        "threads=%ld fds=%ld connections=%ld\n",
        run.targets, scrapes.load(), late.load(),
        scrapes > 0 ? cpuMs / static_cast<double>(scrapes.load()) : 0.0, peaks.rssKb, peaks.threads,
        peaks.fds, connections.load());
}

// --- The same under a real Prometheus ------------------------------------------

// The body of a GET from a plain HTTP server on 127.0.0.1 (Prometheus's API).
std::string plainGet(uint16_t port, const std::string& path) {
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return {};
    const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    ::send(sock.get(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(sock.get(), buffer, sizeof buffer, 0)) > 0;)
        all.append(buffer, static_cast<size_t>(n));
    // Without a blank line there is no complete head, and the result is empty, the same as when
    // the connection fails.
    const auto end = all.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : all.substr(end + 4);
}

// An instant query's single value; -1 when there is none.
double promQuery(uint16_t port, const std::string& expression) {
    std::string encoded;
    // Letters and digits stay and every other byte becomes a percent code, so "(" is sent as %28.
    // The unsigned type matters because isalnum is undefined for negative values.
    for (unsigned char c : expression) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    const std::string body = plainGet(port, "/api/v1/query?query=" + encoded);
    // The value follows a timestamp and is quoted, as in "value":[1700000000.1,"42"]: from the
    // comma the next quote is found, and the number after it gives 42. A count() that matches no
    // series has an empty result and so yields -1, not 0.
    const auto at = body.find("\"value\":[");
    if (at == std::string::npos) return -1;
    const auto quote = body.find('"', body.find(',', at) + 1);
    return std::atof(body.c_str() + quote + 1);
}

// Binds to port 0, reads back what the system chose and releases it on return. The port is needed
// in advance because Prometheus gets it on its command line and promQuery has to know it.
uint16_t freePort() {
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Prometheus scrapes every probe through the exporter, as a site's would: each
// target once per interval, with the time-out in the header; the exporter's CPU
// divided by the scrapes it counted itself.
void prometheusRun(const FleetRun& run) {
    RunSetup setup(run);
    char name[] = "/tmp/bench-prometheus-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    const std::string folder = name;
    {
        // The inner scope closes the file, so the list is written out before Prometheus is
        // started.
        std::ofstream targets(folder + "/targets.yml");
        targets << "- targets:\n";
        for (size_t i = 0; i < setup.fleet.size(); ++i)
            targets << "    - " << setup.fleet.target(i) << "\n";
    }
    const std::string address = "127.0.0.1:" + std::to_string(setup.exporter.port);
    // Put into both jobs of the configuration below, so its indentation has to match theirs. It
    // stays empty for plain HTTP.
    std::string secured;
    if (setup.tls)
        secured = "    scheme: https\n    tls_config:\n      ca_file: " + setup.tls->folder +
                  "/server.pem\n    basic_auth:\n      username: prometheus\n"
                  "      password: bench-secret\n";
    // The stream is a temporary, closed at the end of this statement. The relabelling moves each
    // probe's address into the target parameter and the instance label, then sets the address
    // scraped to the exporter's own.
    std::ofstream(folder + "/prometheus.yml")
        << "global:\n  scrape_interval: " << run.interval << "s\n  scrape_timeout: " << run.timeout
        << "s\nscrape_configs:\n  - job_name: exporter\n"
        << secured << "    static_configs:\n      - targets: ['" << address
        << "']\n  - job_name: kerrova\n    metrics_path: /probe\n"
        << secured << "    file_sd_configs:\n      - files: [" << folder << "/targets.yml]\n"
        << "    relabel_configs:\n      - source_labels: [__address__]\n"
           "        target_label: __param_target\n      - source_labels: [__param_target]\n"
           "        target_label: instance\n      - target_label: __address__\n"
           "        replacement: "
        << address << "\n";
    const uint16_t port = freePort();
    const pid_t prometheus = ::fork();
    if (prometheus == 0) {
        const std::string log = folder + "/prometheus.log";
        // Closed on exec, while its duplicate on descriptor 2 is not, so Prometheus inherits the
        // log as its standard error and no spare descriptor.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, 2);
        const std::string config = "--config.file=" + folder + "/prometheus.yml",
                          storage = "--storage.tsdb.path=" + folder + "/data",
                          listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
        ::execlp("prometheus", "prometheus", config.c_str(), storage.c_str(), listen.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Peaks peaks;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(run.seconds));
    while (Clock::now() < end) {
        peaks.sample(setup.exporter);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // CPU time since the exporter began, its start included, unlike in fleetRun. It is read before
    // the /metrics request below, so that request is not in it.
    const double cpuMs = setup.exporter.cpuMs();
    ScrapeConnection own(setup.exporter.port, setup.tls ? setup.tls->client.get() : nullptr,
                         setup.tls ? setup.tls->authorization : "");
    const std::string metrics = own.get("/metrics", run.timeout);
    // The line break in front and the space behind pick the sample line and pass over the HELP and
    // TYPE lines, which name the same metric. The 32 below is the length of this text, so atof
    // starts at the number.
    const auto counted = metrics.find("\nkerrova_exporter_scrapes_total ");
    const double served =
        counted == std::string::npos ? 0 : std::atof(metrics.c_str() + counted + 32);
    // Covers the whole run, as in [60s]. Since up is 1 for a good scrape and 0 for a failed one,
    // count minus sum gives the failures: four samples adding up to 3 mean one.
    const std::string window = "[" + std::to_string(static_cast<int>(run.seconds)) + "s]";
    // In one expression, so that both sums see the same samples.
    const double failed =
        promQuery(port, "sum(count_over_time(up{job=\"kerrova\"}" + window +
                            ") - sum_over_time(up{job=\"kerrova\"}" + window + "))");
    // up is Prometheus's own verdict on a scrape, kerrova_up what the page says of the probe. A
    // target can therefore be up while its probe is down.
    const double targetsUp = promQuery(port, "count(up{job=\"kerrova\"} == 1)");
    const double probesDown = promQuery(port, "count(kerrova_up == 0)");
    // Takes each target's slowest scrape in the window first and then the quantile across targets,
    // so "0.5" is the median of the worst cases and "1" the slowest scrape of all.
    auto durationMs = [&](const char* q) {
        return 1e3 *
               promQuery(port, std::string("quantile(") + q +
                                   ", max_over_time(scrape_duration_seconds{job=\"kerrova\"}" +
                                   window + "))");
    };
    std::printf(
        "prometheus: scrape every %.0f s, time-out %.0f s, %zu silent, %s; exporter started "
        "with a soft limit of %lu open files; targets up %.0f, probes down %.0f; slowest "
        "scrape of each target: p50 %.1f ms p99 %.1f ms max %.1f ms\n",
        run.interval, run.timeout, run.silent, run.tls ? "TLS with basic auth" : "plain HTTP",
        static_cast<unsigned long>(run.softFiles), targetsUp, probesDown, durationMs("0.5"),
        durationMs("0.99"), durationMs("1"));
    std::printf(
        "exporter: targets=%zu scrapes=%.0f failed_in_prometheus=%.0f cpu_ms_per_scrape=%.3f "
        "rss_kb=%ld threads=%ld fds=%ld\n",
        run.targets, served, failed, served > 0 ? cpuMs / served : 0.0, peaks.rssKb, peaks.threads,
        peaks.fds);
    ::kill(prometheus, SIGTERM);
    ::waitpid(prometheus, nullptr, 0);
    // Comes after waitpid, so Prometheus no longer writes to the folder while it is being removed.
    std::filesystem::remove_all(folder);
}

[[noreturn]] void usage() {
    std::fputs(
        "Usage: bench_exporter [ROUNDS]\n"
        "       bench_exporter --targets N --silent K --seconds S [--interval I]\n"
        "                      [--timeout T] [--soft-files F] [--tls] [--prometheus]\n",
        stderr);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    // A first argument that begins with two dashes selects the run against the exporter program;
    // otherwise it is the number of rounds for overhead().
    if (argc > 1 && std::string(argv[1]).rfind("--", 0) == 0) {
        FleetRun run;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--tls" || arg == "--prometheus") {
                (arg == "--tls" ? run.tls : run.prometheus) = true;
                continue;
            }
            // From here on the option needs a value; the two switches above have already gone on
            // to the next argument.
            if (i + 1 >= argc) usage();
            // atof gives 0 for text that is not a number, so a mistyped count of targets or of
            // seconds is turned away by the check after the loop.
            const double value = std::atof(argv[++i]);
            if (arg == "--targets")
                run.targets = static_cast<size_t>(value);
            else if (arg == "--silent")
                run.silent = static_cast<size_t>(value);
            else if (arg == "--seconds")
                run.seconds = value;
            else if (arg == "--interval")
                run.interval = value;
            else if (arg == "--timeout")
                run.timeout = value;
            else if (arg == "--soft-files")
                run.softFiles = static_cast<rlim_t>(value);
            else
                usage();
        }
        // At least one target is needed because the offsets are divided by their number, and no
        // more silent ones than targets, or RunSetup would pick the same probe twice.
        if (run.targets == 0 || run.silent > run.targets || run.seconds <= 0) usage();
        run.prometheus ? prometheusRun(run) : fleetRun(run);
        return 0;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
    // Loopback answers at once, which makes the run CPU-bound on this machine; a
    // probe on a LAN takes milliseconds, which the delayed runs stand for.
    for (int delay : {0, 2, 10}) parallelScrapes(delay);
    overhead(rounds);
    return 0;
}
