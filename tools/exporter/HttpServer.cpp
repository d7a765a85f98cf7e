/*
 * Runs civetweb and passes its requests to an Exporter. start checks the listen address, starts
 * the threads and registers one handler; handle picks a page by exact path, gathers the query
 * values and the time-out header, and send writes the reply. Handlers run on many threads at once
 * and reach the Exporter by reference, so it must outlive the server.
 */
#include "HttpServer.h"

#include <civetweb.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "Exporter.h"

namespace kerrova {

namespace {

constexpr size_t kMaxQueryValue = 1024;

}  // namespace

bool parseListenAddress(const std::string& text, ListenAddress& out) {
    // Splitting at the last colon keeps IPv6 whole: "[::1]:9100" gives "[::1]" and "9100". Without
    // brackets, "::1:9100" gives "::1", which fails the IPv4 parse.
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string host = text.substr(0, colon), port = text.substr(colon + 1);
    // The five-digit limit keeps stol in range; "99999" passes it and then fails the 65535 test.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stol(port) > 65535)
        return false;
    // Written back from the parsed address, never passed on as typed: civetweb
    // reads numbers past 255 modulo 256 and takes a bad address for any address.
    char printed[INET6_ADDRSTRLEN] = {};
    if (host.front() == '[') {
        in6_addr address{};
        // Three characters at least, so that something stands between the brackets.
        if (host.size() < 3 || host.back() != ']' ||
            inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) != 1)
            return false;
        inet_ntop(AF_INET6, &address, printed, sizeof printed);
        out.host = std::string("[") + printed + "]";
    } else {
        in_addr address{};
        // inet_pton takes exactly four dotted decimal numbers of 0 to 255.
        if (host == "localhost")
            address.s_addr = htonl(INADDR_LOOPBACK);
        else if (inet_pton(AF_INET, host.c_str(), &address) != 1)
            return false;
        inet_ntop(AF_INET, &address, printed, sizeof printed);
        out.host = printed;
    }
    out.port = static_cast<uint16_t>(std::stoul(port));
    return true;
}

namespace {

std::string queryValue(const mg_request_info* request, const char* name) {
    if (request->query_string == nullptr) return {};
    char value[kMaxQueryValue];
    // The final 0 asks for the first occurrence when a name is repeated.
    int n = mg_get_var2(request->query_string, std::strlen(request->query_string), name, value,
                        sizeof value, 0);
    // A negative result means the name is absent or its value does not fit the buffer; both read
    // as an empty parameter.
    return n >= 0 ? std::string(value, static_cast<size_t>(n)) : std::string();
}

void send(mg_connection* connection, const HttpReply& reply, bool withBody) {
    mg_response_header_start(connection, reply.status);
    mg_response_header_add(connection, "Content-Type", reply.contentType.c_str(), -1);
    // Sent for HEAD as well, giving the length a GET would have returned.
    const std::string length = std::to_string(reply.body.size());
    mg_response_header_add(connection, "Content-Length", length.c_str(), -1);
    mg_response_header_add(connection, "Cache-Control", "no-store", -1);
    mg_response_header_send(connection);
    if (withBody) mg_write(connection, reply.body.data(), reply.body.size());
}

}  // namespace

HttpServer::HttpServer(Exporter& exporter) : exporter_(exporter) {
    mg_init_library(0);
}

HttpServer::~HttpServer() {
    // The context must end first: its threads use the library that is shut down next.
    stop();
    mg_exit_library();
}

bool HttpServer::start(const std::string& listen, std::string& error) {
    ListenAddress address;
    if (!parseListenAddress(listen, address)) {
        error = "bad listen address: " + listen;
        return false;
    }
    // Feature 8 of civetweb is IPv6; without it a bracketed address cannot be bound.
    if (address.host.front() == '[' && mg_check_feature(8) == 0) {
        error = "cannot listen on " + listen + ": the HTTP library here has no IPv6 support";
        return false;
    }
    const std::string ports = address.host + ":" + std::to_string(address.port);
    const std::string threads = std::to_string(kThreads);
    const std::string timeout = std::to_string(kRequestTimeoutMs);
    // civetweb reads name and value pairs up to the null pointer. The strings are named locals
    // because their c_str pointers must stay valid until mg_start returns.
    const char* options[] = {"listening_ports",    ports.c_str(),   "num_threads", threads.c_str(),
                             "request_timeout_ms", timeout.c_str(), nullptr};
    mg_callbacks callbacks{};
    context_ = mg_start(&callbacks, this, options);
    if (context_ == nullptr) {
        error = "cannot listen on " + listen;
        return false;
    }
    // "/" also catches longer paths, so handle does the routing and the 404 itself.
    mg_set_request_handler(context_, "/", &HttpServer::handle, this);
    return true;
}

void HttpServer::stop() {
    // mg_stop waits for the threads to finish, so no handler uses this object afterwards. Clearing
    // the pointer makes a second stop, such as the destructor's, harmless.
    if (context_ != nullptr) mg_stop(context_);
    context_ = nullptr;
}

uint16_t HttpServer::port() const {
    mg_server_port ports[4] = {};
    int n = context_ != nullptr ? mg_get_server_ports(context_, 4, ports) : 0;
    // Asked of civetweb rather than remembered, so a port picked for 0 shows its real number.
    // Gives 0 when not started.
    return n > 0 ? static_cast<uint16_t>(ports[0].port) : 0;
}

int HttpServer::handle(mg_connection* connection, void* self) {
    Exporter& exporter = static_cast<HttpServer*>(self)->exporter_;
    const mg_request_info* request = mg_get_request_info(connection);
    const std::string method = request->request_method;
    // A std::string cannot be built from null; the empty text ends in the 404 below.
    const std::string uri = request->local_uri != nullptr ? request->local_uri : "";
    const bool head = method == "HEAD";
    HttpReply reply;
    if (method != "GET" && !head) {
        reply = {405, "text/plain; charset=utf-8", "only GET is served\n"};
    } else if (uri == "/probe") {
        const char* timeout = mg_get_header(connection, "X-Prometheus-Scrape-Timeout-Seconds");
        reply = exporter.probe(queryValue(request, "target"), timeout != nullptr ? timeout : "",
                               queryValue(request, "events"));
    } else if (uri == "/metrics") {
        reply = exporter.metrics();
    } else if (uri == "/") {
        reply = exporter.index();
    } else {
        reply = {404, "text/plain; charset=utf-8", "not found\n"};
    }
    send(connection, reply, !head);
    // Non-zero tells civetweb the request is handled; 0 would let it go on with its own
    // processing.
    return reply.status;
}

}  // namespace kerrova
