#pragma once

#include <cstdint>
#include <string>

struct mg_context;
struct mg_connection;

namespace kerrova {

class Exporter;

// Carries the exporter's pages over HTTP with civetweb: its request threads parse
// the requests, each scrape runs on the thread that received it.
class HttpServer {
  public:
    // Request threads: enough for a Prometheus scraping many probes at once.
    static constexpr int kThreads = 64;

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
