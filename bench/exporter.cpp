// kerrova-exporter's figures. Parallel scrapes: 50 simulated probes, one scrape of
// each at once through the exporter's HTTP server, against the slowest of the same
// scrapes made one at a time (target <= 1.5). Overhead: a scrape of a healthy probe
// against the bare floor, the same request frames as plain UDP ping-pongs with
// nothing of the program in between (target floor/scrape >= 0.8).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BareExchange.h"
#include "Exporter.h"
#include "HttpServer.h"
#include "ProbeSimulator.h"
#include "UdpProbeServer.h"
#include "base/UniqueFd.h"
#include "link/UDPCommController.h"
#include "protocol/ProbeProtocol.h"

using namespace kerrova;
using bench::Clock;

namespace {

constexpr int kProbes = 50;

std::string targetOf(uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Seconds one GET of the page takes over a fresh connection, as Prometheus makes it;
// negative when it failed.
double timedGet(uint16_t port, const std::string& path) {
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
    for (ssize_t n; (n = ::recv(sock.get(), buffer, sizeof buffer, 0)) > 0;)
        all.append(buffer, static_cast<size_t>(n));
    if (all.find("kerrova_up 1") == std::string::npos) return -1;
    return bench::secondsSince(start);
}

struct Fleet {
    explicit Fleet(int answerDelayMs) {
        for (int i = 0; i < kProbes; ++i) {
            sim::SimOptions options;
            options.initial.steadyReadings = true;
            options.faults.delayMs = answerDelayMs;
            options.record = true;
            simulators.push_back(std::make_unique<sim::ProbeSimulator>(options));
            servers.push_back(std::make_unique<sim::UdpProbeServer>(*simulators.back()));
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

    std::vector<std::unique_ptr<sim::ProbeSimulator>> simulators;
    std::vector<std::unique_ptr<sim::UdpProbeServer>> servers;
    std::unique_ptr<Exporter> exporter;
    std::unique_ptr<HttpServer> http;
};

void parallelScrapes(int answerDelayMs) {
    Fleet fleet(answerDelayMs);
    for (int i = 0; i < kProbes; ++i)  // connect every device outside the timing
        if (timedGet(fleet.http->port(), fleet.path(i)) < 0) std::abort();
    double slowestAlone = 0;
    for (int i = 0; i < kProbes; ++i)
        slowestAlone = std::max(slowestAlone, timedGet(fleet.http->port(), fleet.path(i)));

    std::vector<double> took(kProbes);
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
    if (*std::min_element(took.begin(), took.end()) < 0) std::abort();
    std::printf(
        "answers delayed %d ms: %d scrapes at once %.1f ms, slowest alone %.1f ms, "
        "slowest at once %.1f ms; ratio %.2f (target <= 1.5)\n",
        answerDelayMs, kProbes, total * 1e3, slowestAlone * 1e3,
        *std::max_element(took.begin(), took.end()) * 1e3, total / slowestAlone);
}

// Seconds the frames take as bare ping-pongs with the simulator.
double bareFrames(uint16_t port, const std::vector<Frame>& frames, int rounds) {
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
            if (protocol.transact(request, answer) != 0) std::abort();
        }
    return bench::secondsSince(start);
}

void overhead(int rounds) {
    Fleet fleet(0);
    Exporter& exporter = *fleet.exporter;
    sim::ProbeSimulator& simulator = *fleet.simulators[0];
    const std::string target = targetOf(fleet.servers[0]->port());
    exporter.probe(target, "", "");  // connects
    simulator.setFaults({});         // clears the record
    exporter.probe(target, "", "");
    const std::vector<Frame> frames = simulator.received();

    const uint16_t port = fleet.servers[0]->port();
    double bare = 1e9, exchange = 1e9, direct = 1e9, http = 1e9;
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
    std::printf(
        "healthy scrape, %zu exchanges: bare floor %.1f us; ProbeProtocol alone %.1f us "
        "(floor/it %.2f); exporter %.1f us (floor/scrape %.2f, target >= 0.8); "
        "over HTTP with a new connection %.1f us (floor/scrape %.2f)\n",
        frames.size(), bare * 1e6, exchange * 1e6, bare / exchange, direct * 1e6, bare / direct,
        http * 1e6, bare / http);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
    // Loopback answers at once, which makes the run CPU-bound on this machine; a
    // probe on a LAN takes milliseconds, which the delayed runs stand for.
    for (int delay : {0, 2, 10}) parallelScrapes(delay);
    overhead(rounds);
    return 0;
}
