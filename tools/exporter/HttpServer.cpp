/*
 * Serves the exporter's pages over HTTP or TLS with a pool of threads that share one epoll set. A
 * connection is either parked, owned by the map and armed in epoll, or owned by the one thread
 * that serves it. Threads accept, read, answer and park again, and whichever finds it due sweeps
 * out expired connections. mutex_ guards the map, the connection count and the thread list. start
 * opens everything before the first thread runs, and stop joins the threads before it closes what
 * they use.
 */
#include "HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "Exporter.h"
#include "HttpRequest.h"
#include "MetricsText.h"
#include "WebConfigFile.h"

namespace kerrova {

bool parseListenAddress(const std::string& text, ListenAddress& out) {
    // The last colon splits, as an IPv6 address has colons of its own: [::1]:9100 gives [::1] and
    // 9100. Without brackets the host ::1 is tried as IPv4 and refused.
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string host = text.substr(0, colon), port = text.substr(colon + 1);
    // Digits and length are checked before stol, which therefore can neither throw nor overflow;
    // 99999 is then refused by the range. Port 0 passes and lets the system choose one.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stol(port) > 65535)
        return false;
    // Written back from the parsed address, never passed on as typed.
    char printed[INET6_ADDRSTRLEN] = {};
    if (host.front() == '[') {
        in6_addr address{};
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

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 431:
            return "Request Header Fields Too Large";
        default:
            return "Error";
    }
}

// The address must come from parseListenAddress, which is why the results of inet_pton are not
// looked at here.
UniqueFd listenOn(const ListenAddress& address, std::string& error) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const bool v6 = address.host.front() == '[';
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(address.port);
        inet_pton(AF_INET6, address.host.substr(1, address.host.size() - 2).c_str(), &a->sin6_addr);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(address.port);
        inet_pton(AF_INET, address.host.c_str(), &a->sin_addr);
        length = sizeof *a;
    }
    // Non-blocking, because acceptAll accepts until nothing is queued and would otherwise hang on
    // the last call.
    UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // SO_REUSEADDR lets a restarted server bind while connections of the previous run are still in
    // TIME_WAIT.
    const int on = 1;
    if (fd.valid()) {
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // [::] is IPv6 alone, so that 0.0.0.0 on the same port can be given beside it.
        if (v6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    // The tests stop at the first call that fails, so errno below belongs to that call.
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0) {
        error = std::strerror(errno);
        return UniqueFd();
    }
    return fd;
}

}  // namespace

// One client connection and what was read from it. Its holder, the parked_ map or a serving
// thread, is the only one to touch it, so the fields need no lock of their own.
struct HttpServer::Connection {
    // Declared before ssl and so destroyed after it: SSL_set_fd does not hand the descriptor over,
    // and it must outlast the SSL object.
    UniqueFd fd;
    std::unique_ptr<SSL, SslFree> ssl;  // null for plain HTTP
    // The web configuration it was made under, when it serves TLS.
    std::shared_ptr<const WebConfig> web;
    // Stays false for plain HTTP. A TLS connection closed while this is false counts as a failed
    // handshake.
    bool handshaken = false;
    bool registered = false;  // known to the epoll set
    std::string in;           // bytes read and not yet answered
    // Closed when it is still waiting at this time.
    Clock::time_point deadline;

    // More: a whole head, or more than the limit, is in the buffer. Waiting: the socket has
    // nothing further for now. Closed: the peer ended its side or the read failed.
    enum class Read { More, Waiting, Closed };
    // Reads what the peer has sent so far, without waiting.
    Read readAvailable();
    // Writes all of `data` before the deadline.
    bool writeAll(const std::string& data, Clock::time_point until);
};

HttpServer::Connection::Read HttpServer::Connection::readAvailable() {
    char buffer[16384];
    for (;;) {
        // Checked before each read, so the buffer can pass the limit by at most one read of 16384
        // bytes.
        if (in.size() > kMaxRequestHead) return Read::More;
        // A whole head is enough: reading on would only find the socket empty.
        if (in.find("\r\n\r\n") != std::string::npos) return Read::More;
        if (!ssl) {
            const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
            if (n > 0) {
                in.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::Waiting;
            if (n < 0 && errno == EINTR) continue;
            return Read::Closed;
        }
        const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
        if (n > 0) {
            in.append(buffer, static_cast<size_t>(n));
            continue;
        }
        // The result must be asked for before the queue is cleared. The error queue belongs to the
        // thread, and anything left in it would spoil the next TLS call, perhaps for another
        // connection.
        const int error = SSL_get_error(ssl.get(), n);
        ERR_clear_error();
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return Read::Waiting;
        return Read::Closed;
    }
}

bool HttpServer::Connection::writeAll(const std::string& data, Clock::time_point until) {
    size_t done = 0;
    while (done < data.size()) {
        // A TLS write may have to read from the peer first, so what to poll for is chosen anew
        // each turn.
        short wait = POLLOUT;
        if (!ssl) {
            // MSG_NOSIGNAL makes a write to a closed peer fail here with an error instead of
            // raising SIGPIPE.
            const ssize_t n =
                ::send(fd.get(), data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        } else {
            // When OpenSSL asks for a retry, done has not moved, so the same pointer and length
            // are given again, as it expects of a repeated write.
            const int n =
                SSL_write(ssl.get(), data.data() + done, static_cast<int>(data.size() - done));
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            const int error = SSL_get_error(ssl.get(), n);
            ERR_clear_error();
            if (error == SSL_ERROR_WANT_READ)
                wait = POLLIN;
            else if (error != SSL_ERROR_WANT_WRITE)
                return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        pollfd p{fd.get(), wait, 0};
        // The wait is cut to the time left, so a client that drains slowly is given up the first
        // time the socket is full after the deadline.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    }
    return true;
}

HttpServer::HttpServer(Exporter& exporter) : exporter_(exporter) {}

HttpServer::~HttpServer() {
    stop();
}

bool HttpServer::start(const std::string& listen, std::string& error) {
    Settings settings;
    settings.listen = {listen};
    return start(settings, error);
}

// Opens every listener before any thread starts, so that one bad address leaves nothing listening.
// The settings are stored first, and the threads only read them.
bool HttpServer::start(const Settings& settings, std::string& error) {
    settings_ = settings;
    for (const std::string& listen : settings_.listen) {
        ListenAddress address;
        if (!parseListenAddress(listen, address)) {
            error = "bad listen address: " + listen;
            listeners_.clear();
            return false;
        }
        std::string why;
        UniqueFd fd = listenOn(address, why);
        if (!fd.valid()) {
            error = "cannot listen on " + listen + ": " + why;
            listeners_.clear();
            return false;
        }
        listeners_.push_back(std::move(fd));
    }
    // Each connection holds a descriptor, as does each probe known: past what the
    // limit leaves, a new connection is closed at once rather than failing others.
    rlimit limit{};
    const size_t files = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    const size_t reserved = exporter_.maxTargets() + 64;
    // With 65536 descriptors and 1024 targets, 1088 are reserved and 64448 connections allowed;
    // with 1024 descriptors the floor of 64 applies. Comparing before subtracting keeps the
    // unsigned difference from wrapping.
    maxConnections_ = files > reserved + 64 ? std::min<size_t>(files - reserved, 65536) : 64;

    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    for (const UniqueFd& fd : listeners_) {
        epoll_event event{};
        // One-shot, so that a single thread at a time accepts from a listener; workLoop arms it
        // again afterwards.
        event.events = EPOLLIN | EPOLLONESHOT;
        event.data.fd = fd.get();
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &event);
    }
    epoll_event event{};
    // Neither one-shot nor edge-triggered, so that the single write in stop() reaches every
    // waiting thread.
    event.events = EPOLLIN;
    event.data.fd = wake_.get();
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event);
    stopping_ = false;
    // The new thread may itself add to workers_ right away, hence the lock.
    std::lock_guard lock(mutex_);
    workers_.emplace_back(&HttpServer::workLoop, this);
    return true;
}

void HttpServer::stop() {
    // wake_ is valid only from a successful start to the end of stop, so a second call, such as
    // the destructor's, does nothing.
    if (!wake_.valid()) return;
    stopping_ = true;
    // Never read: it stays readable and wakes every thread in epoll_wait.
    const uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    for (;;) {
        // Joined without the lock, which a serving thread needs in order to finish. The list is
        // swapped out until it is found empty, so that a thread added by another is joined too.
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        if (workers.empty()) break;
        for (std::thread& worker : workers) worker.join();
    }
    // No thread is left to use the descriptors, so the parked connections can go, then the
    // listeners and the epoll set.
    std::lock_guard lock(mutex_);
    parked_.clear();
    connections_ = 0;
    listeners_.clear();
    wake_.reset();
    epoll_.reset();
}

// Asks the socket itself, so that a listener opened on port 0 reports the port it was given. 0
// means no such listener or a failed call.
uint16_t HttpServer::port(size_t index) const {
    if (index >= listeners_.size()) return 0;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(listeners_[index].get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Threads stay in the list until stop() takes them out, so this counts busy and waiting ones alike
// and never falls while the server runs.
size_t HttpServer::threadCount() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

void HttpServer::workLoop() {
    for (;;) {
        epoll_event event{};
        // Counts the threads inside epoll_wait, by which the code below sees whether anyone is
        // still listening. The wait ends after 250 ms at the latest, so that the sweep runs
        // without any traffic.
        ++idleWorkers_;
        // One event a turn: the others wake other threads.
        const int n = ::epoll_wait(epoll_.get(), &event, 1, 250);
        --idleWorkers_;
        if (stopping_) return;
        const auto now = Clock::now();
        // Of the threads that find the sweep due, the exchange lets one through; for the others
        // the stored time has changed, and they go on with their event.
        auto last = lastSweep_.load();
        if (now.time_since_epoch().count() - last >=
                std::chrono::duration_cast<Clock::duration>(kSweepEvery).count() &&
            lastSweep_.compare_exchange_strong(last, now.time_since_epoch().count()))
            closeExpired(now);
        if (n != 1) continue;
        const int fd = event.data.fd;
        if (fd == wake_.get()) continue;
        // listeners_ does not change while threads run, so it is read without the lock.
        if (std::any_of(listeners_.begin(), listeners_.end(),
                        [&](const UniqueFd& l) { return l.get() == fd; })) {
            acceptAll(fd);
            event.events = EPOLLIN | EPOLLONESHOT;
            ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event);
            continue;
        }
        ConnectionPtr connection;
        {
            std::lock_guard lock(mutex_);
            auto parked = parked_.find(fd);
            // The sweep may have closed the connection after its event was delivered. Otherwise,
            // taking the entry out makes this thread the sole owner.
            if (parked == parked_.end()) continue;
            connection = std::move(parked->second);
            parked_.erase(parked);
            // Someone must go on waiting while this thread serves: a new thread
            // when none is left, up to the number set.
            if (idleWorkers_ == 0 && !stopping_ &&
                workers_.size() < static_cast<size_t>(std::max(1, settings_.threads)))
                workers_.emplace_back(&HttpServer::workLoop, this);
        }
        serve(std::move(connection));
    }
}

void HttpServer::acceptAll(int listener) {
    for (;;) {
        // The new descriptor does not inherit the listener's flags on Linux, and readAvailable
        // relies on its being non-blocking.
        UniqueFd fd(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors, the connection stays queued and the listener
            // readable: a pause, or the threads would spin on it until one is free.
            if (errno == EMFILE || errno == ENFILE)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            // Going round the loop destroys fd and so closes the connection. Test and count share
            // one lock, or threads accepting on different listeners could pass the limit together.
            if (connections_ >= maxConnections_) continue;
            ++connections_;
        }
        // A reply is written in one piece, so holding back small segments would only delay it.
        const int on = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto connection = std::make_unique<Connection>();
        connection->fd = std::move(fd);
        // Covers the handshake and the whole first request: until a reply is sent, serve() can
        // shorten this time but not extend it.
        connection->deadline = Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
        if (settings_.web != nullptr && settings_.web->servesTls()) {
            // The configuration as it is now, for this connection's whole life.
            connection->web = settings_.web->current();
            connection->ssl.reset(SSL_new(connection->web->tls.get()));
            if (!connection->ssl || SSL_set_fd(connection->ssl.get(), connection->fd.get()) != 1) {
                ERR_clear_error();
                ++handshakeFailures_;
                // Gives back the slot taken above; the descriptor closes with the connection at
                // the end of this turn.
                std::lock_guard lock(mutex_);
                --connections_;
                continue;
            }
            // Only the role is set. The handshake is left to serve(), so that a slow client does
            // not hold up accepting.
            SSL_set_accept_state(connection->ssl.get());
        }
        park(std::move(connection));
    }
}

void HttpServer::closeExpired(Clock::time_point now) {
    // Connections kept from before a change of the configuration are closed between
    // requests too: a replaced certificate is no longer served once the client
    // connects again, which it does at once.
    // The files are looked at here, four times a second, and for each new connection:
    // a request on a kept connection takes the configuration as last read.
    std::shared_ptr<const WebConfig> web;
    if (settings_.web != nullptr) web = settings_.web->current();
    // Under a configuration without TLS no connection counts as outdated, and the parked ones run
    // to their deadlines.
    if (web && !web->tls) web.reset();
    std::vector<ConnectionPtr> expired;  // closed outside the lock
    {
        std::lock_guard lock(mutex_);
        for (auto it = parked_.begin(); it != parked_.end();) {
            // Compares objects, not contents. A plain connection has no configuration of its own
            // and is never outdated.
            const bool outdated = web && it->second->web && it->second->web != web;
            if (it->second->deadline > now && !outdated) {
                ++it;
                continue;
            }
            // Counted here as well as in serve(), as a client that falls silent during its
            // handshake is parked and ends in this sweep.
            if (it->second->ssl && !it->second->handshaken) ++handshakeFailures_;
            expired.push_back(std::move(it->second));
            it = parked_.erase(it);
            --connections_;
        }
    }
}

// Gives the connection to the map and arms it for more input. The caller must not touch it
// afterwards, as another thread may take it at once.
void HttpServer::park(ConnectionPtr connection) {
    if (stopping_) {
        // During a stop nothing is parked any more: the connection closes with the parameter, and
        // only the count needs lowering.
        std::lock_guard lock(mutex_);
        --connections_;
        return;
    }
    const int fd = connection->fd.get();
    epoll_event event{};
    // One-shot disarms the descriptor after one event, so that no second thread is woken for it
    // while it is served. Arming it again reports bytes that arrived meanwhile.
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.fd = fd;
    const int op = connection->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    connection->registered = true;
    std::lock_guard lock(mutex_);
    parked_[fd] = std::move(connection);
    // Armed only once it is in the map, where the poll thread looks for it.
    if (::epoll_ctl(epoll_.get(), op, fd, &event) != 0) {
        // Not armed, it could only sit there until its deadline, so it is closed now.
        parked_.erase(fd);
        --connections_;
    }
}

// Carries one connection as far as its input goes: handshake, read, answer, then any request
// already buffered. It ends by parking or closing. Meanwhile the connection is not in the map, so
// the sweep cannot touch it, and the limits on writing and polling bound the time instead.
void HttpServer::serve(ConnectionPtr c) {
    auto close = [&] {
        if (c->ssl && !c->handshaken) ++handshakeFailures_;
        // Closed before the lock is taken, so that the other threads do not wait for it.
        c.reset();
        std::lock_guard lock(mutex_);
        --connections_;
    };
    for (;;) {
        if (c->ssl && !c->handshaken) {
            const int result = SSL_do_handshake(c->ssl.get());
            if (result == 1) {
                c->handshaken = true;
            } else {
                const int error = SSL_get_error(c->ssl.get(), result);
                ERR_clear_error();
                // The deadline is kept as it was, so a handshake that arrives in small pieces does
                // not gain time.
                if (error == SSL_ERROR_WANT_READ && Clock::now() < c->deadline)
                    return park(std::move(c));
                // A handshake that still needs input after its deadline ends here too, together
                // with the real errors.
                if (error != SSL_ERROR_WANT_WRITE) return close();
                pollfd p{c->fd.get(), POLLOUT, 0};
                if (::poll(&p, 1, kRequestTimeoutMs) <= 0) return close();
                continue;
            }
        }
        // Tells the first bytes of a request from later ones. Stray line ends are removed before
        // the second test, so they do not start its clock.
        const bool wasEmpty = c->in.empty();
        const Connection::Read read = c->readAvailable();
        // Stray line ends between requests are allowed before a request line.
        while (c->in.size() >= 2 && c->in[0] == '\r' && c->in[1] == '\n') c->in.erase(0, 2);
        const auto headEnd = c->in.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
            if (read == Connection::Read::Closed || c->in.size() > kMaxRequestHead) {
                if (c->in.size() > kMaxRequestHead) {
                    // Written without answer(), so this reply carries no configured headers and
                    // asks for no credentials.
                    HttpReply tooLarge{431, "text/plain; charset=utf-8",
                                       "request head too large\n"};
                    const std::string text =
                        "HTTP/1.1 431 " + std::string(reasonPhrase(431)) +
                        "\r\nContent-Length: " + std::to_string(tooLarge.body.size()) +
                        "\r\nConnection: close\r\n\r\n" + tooLarge.body;
                    c->writeAll(text, Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs));
                }
                return close();
            }
            // The request's time runs from its first byte.
            if (wasEmpty && !c->in.empty())
                c->deadline = std::min(c->deadline,
                                       Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs));
            return park(std::move(c));
        }

        HttpRequest request;
        const bool parsed = HttpRequest::parse(std::string_view(c->in).substr(0, headEnd), request);
        // Drops the head and the four bytes that end it. The request holds copies, and whatever
        // follows stays for the next turn.
        c->in.erase(0, headEnd + 4);
        std::vector<std::string> extraHeaders;
        HttpReply reply = parsed ? answer(request, extraHeaders)
                                 : HttpReply{400, "text/plain; charset=utf-8", "bad request\n"};
        // An unread body would be taken for the next request, and after a malformed head the start
        // of the next one is unknown, so both end the connection.
        const bool keep = parsed && request.keepAlive() && !request.hasBody() && !stopping_;

        std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                           reasonPhrase(reply.status) + "\r\nContent-Type: " + reply.contentType +
                           "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                           "\r\nCache-Control: no-store\r\n";
        for (const std::string& header : extraHeaders) text += header + "\r\n";
        if (!keep)
            text += "Connection: close\r\n";
        else if (request.minorVersion == 0)
            text += "Connection: keep-alive\r\n";
        text += "\r\n";
        // HEAD gets the same headers, with the length the body would have, and no body.
        if (request.method != "HEAD") text += reply.body;
        if (!c->writeAll(text, Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs)) ||
            !keep)
            return close();
        const auto now = Clock::now();
        // epoll sees only the socket. A request already in the buffer, or bytes OpenSSL has read
        // but not handed out, would raise no event once parked, so they are served now under a new
        // deadline.
        if (!c->in.empty() || (c->ssl && SSL_pending(c->ssl.get()) > 0)) {
            c->deadline = now + std::chrono::milliseconds(kRequestTimeoutMs);
            continue;
        }
        // The longer of two waits does not add up: the first byte of the next request cuts this
        // idle time to the request time at most.
        c->deadline = now + std::chrono::milliseconds(kIdleTimeoutMs);
        return park(std::move(c));
    }
}

// Chooses the page for a parsed request. The configured headers are added first, so they go out
// with refusals as well.
HttpReply HttpServer::answer(const HttpRequest& request, std::vector<std::string>& extraHeaders) {
    std::shared_ptr<const WebConfig> web =
        settings_.web != nullptr ? settings_.web->last() : nullptr;
    if (web)
        for (const auto& [name, value] : web->headers) extraHeaders.push_back(name + ": " + value);
    // Credentials come before method and path, so without them a request gets 401 whatever it asks
    // for. An empty user list means that none are needed.
    if (web && !web->users.empty() && !auth_.allows(web->users, request.header("Authorization"))) {
        ++authFailures_;
        extraHeaders.push_back(
            "WWW-Authenticate: Basic realm=\"kerrova-exporter\", charset=\"UTF-8\"");
        return {401, "text/plain; charset=utf-8", "unauthorized\n"};
    }
    if (request.method != "GET" && request.method != "HEAD")
        return {405, "text/plain; charset=utf-8", "only GET is served\n"};
    if (request.path == "/probe") {
        const char* timeout = request.header("X-Prometheus-Scrape-Timeout-Seconds");
        // An absent, broken or overlong parameter arrives as empty text: probe() refuses an empty
        // target and uses its defaults for the other two.
        return exporter_.probe(HttpRequest::queryValue(request.query, "target"),
                               timeout != nullptr ? timeout : "",
                               HttpRequest::queryValue(request.query, "events"));
    }
    if (request.path == settings_.telemetryPath) {
        HttpReply reply = exporter_.metrics();
        // Both texts form one page, so a family name used by Exporter::metrics must not be used
        // again in serverMetrics.
        reply.body += serverMetrics();
        return reply;
    }
    if (request.path == "/") return exporter_.index(settings_.telemetryPath);
    return {404, "text/plain; charset=utf-8", "not found\n"};
}

std::string HttpServer::serverMetrics() const {
    MetricsText out;
    out.family("kerrova_exporter_http_auth_failures_total", "counter",
               "Requests answered 401: missing or wrong basic auth credentials.");
    out.sample("kerrova_exporter_http_auth_failures_total", static_cast<double>(authFailures()));
    out.family("kerrova_exporter_tls_handshake_failures_total", "counter",
               "Connections closed before their TLS handshake ended.");
    out.sample("kerrova_exporter_tls_handshake_failures_total",
               static_cast<double>(tlsHandshakeFailures()));
    // Without a web configuration these families are left out, not reported as 0.
    if (settings_.web != nullptr) {
        out.family("kerrova_exporter_web_config_last_reload_successful", "gauge",
                   "1 when the web configuration file last read loaded, 0 when the last good "
                   "one is kept.");
        out.sample("kerrova_exporter_web_config_last_reload_successful",
                   settings_.web->lastReloadGood() ? 1 : 0);
        out.family("kerrova_exporter_web_config_reload_failures_total", "counter",
                   "Changes to the web configuration that did not load.");
        out.sample("kerrova_exporter_web_config_reload_failures_total",
                   static_cast<double>(settings_.web->failedReloads()));
    }
    return out.text();
}

}  // namespace kerrova
