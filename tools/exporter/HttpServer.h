#pragma once

#include <cstdint>
#include <string>

struct mg_context;
struct mg_connection;

namespace kerrova {

class Exporter;

// Where to listen: a dotted IPv4 address (numbers 0 to 255), localhost, or a
// bracketed IPv6 address, then a colon and the port.
struct ListenAddress {
    std::string host;  // as bound and printed: dotted, or bracketed IPv6
    uint16_t port = 0;
};
// False for any other form.
bool parseListenAddress(const std::string& text, ListenAddress& out);

// Carries the exporter's pages over HTTP with civetweb: its request threads parse
// the requests, each scrape runs on the thread that received it.
class HttpServer {
  public:
    // Request threads: enough for a Prometheus scraping many probes at once, and
    // more than a few idle or half-sent connections can hold.
    static constexpr int kThreads = 128;
    // A request must arrive whole within this (and an answer leave within it): a
    // client that sends nothing or half a request holds its thread no longer.
    static constexpr int kRequestTimeoutMs = 3000;

    explicit HttpServer(Exporter& exporter);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on ADDR:PORT (port 0 picks a free one); false and error set on failure.
    bool start(const std::string& listen, std::string& error);
    void stop();
    // The port listened on, once started.
    uint16_t port() const;

  private:
    static int handle(mg_connection* connection, void* self);

    Exporter& exporter_;
    mg_context* context_ = nullptr;
};

}  // namespace kerrova
