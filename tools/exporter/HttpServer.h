#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "BasicAuth.h"
#include "base/UniqueFd.h"

namespace kerrova {

class Exporter;
class WebConfigFile;
struct HttpReply;
struct HttpRequest;

// Where to listen: a dotted IPv4 address (numbers 0 to 255), localhost, or a
// bracketed IPv6 address, then a colon and the port.
struct ListenAddress {
    std::string host;  // as bound and printed: dotted, or bracketed IPv6
    uint16_t port = 0;
};
// False for any other form.
bool parseListenAddress(const std::string& text, ListenAddress& out);

// Carries the exporter's pages over HTTP/1.1, or HTTPS with basic auth as the web
// configuration file says. The request threads that are not serving wait together
// on every listening socket and every connection between requests; the one woken
// reads what came, and once a request's head is whole it runs the scrape itself,
// with no hand-over. So idle, slow or half-sent connections hold no thread, and the
// threads are as many as scrapes have run at once (plus one waiting), at most the
// number set.
class HttpServer {
  public:
    using Clock = std::chrono::steady_clock;

    // Request threads at most: enough for a Prometheus scraping many probes at once,
    // some of them silent until their time-out.
    static constexpr int kDefaultThreads = 128;
    // A request (or a TLS handshake) must arrive whole within this, and an answer
    // leave within it, from its first byte.
    static constexpr int kRequestTimeoutMs = 3000;
    // A kept connection without a new request is closed after this: longer than the
    // usual scrape interval, so that a scraper's connections are reused.
    static constexpr int kIdleTimeoutMs = 65000;
    // The longest request head taken.
    static constexpr size_t kMaxRequestHead = 16 * 1024;

    struct Settings {
        std::vector<std::string> listen{"127.0.0.1:0"};
        std::string telemetryPath = "/metrics";
        // TLS, basic auth and headers; null for plain HTTP without auth.
        WebConfigFile* web = nullptr;
        int threads = kDefaultThreads;
    };

    explicit HttpServer(Exporter& exporter);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on every address (port 0 picks a free one); false and error set on
    // failure, with nothing left listening.
    bool start(const Settings& settings, std::string& error);
    // Plain HTTP on one address.
    bool start(const std::string& listen, std::string& error);
    void stop();
    // The port listened on for the index-th address, once started.
    uint16_t port(size_t index = 0) const;
    // Request threads started so far.
    size_t threadCount() const;
    uint64_t authFailures() const { return authFailures_.load(); }
    uint64_t tlsHandshakeFailures() const { return handshakeFailures_.load(); }

  private:
    struct Connection;
    using ConnectionPtr = std::unique_ptr<Connection>;

    void workLoop();
    void acceptAll(int listener);
    void closeExpired(Clock::time_point now);
    // Goes on with a connection until it waits for its peer or is done.
    void serve(ConnectionPtr connection);
    // Waits for the peer's next bytes among the connections the threads wait on.
    void park(ConnectionPtr connection);
    HttpReply answer(const HttpRequest& request, std::vector<std::string>& extraHeaders);
    std::string serverMetrics() const;

    Exporter& exporter_;
    Settings settings_;
    size_t maxConnections_ = 0;
    std::vector<UniqueFd> listeners_;
    UniqueFd epoll_, wake_;
    std::atomic<bool> stopping_{false};
    // How often a waiting thread looks for connections past their time.
    static constexpr std::chrono::milliseconds kSweepEvery{250};
    std::atomic<Clock::rep> lastSweep_{0};

    mutable std::mutex mutex_;
    std::unordered_map<int, ConnectionPtr> parked_;
    size_t connections_ = 0;  // open: parked or served
    std::atomic<int> idleWorkers_{0};
    std::vector<std::thread> workers_;

    BasicAuth auth_;
    std::atomic<uint64_t> authFailures_{0};
    std::atomic<uint64_t> handshakeFailures_{0};
};

}  // namespace kerrova
