#include "monitor/SessionBusCheck.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "base/OwnEnvironment.h"
#include "base/TraceLog.h"
#include "base/UniqueFd.h"

namespace kerrova {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One address: "method:key=value,key=value", the values %-escaped. Nothing when it
// does not parse.
struct Entry {
    std::string method;
    std::map<std::string, std::string> keys;
};

std::optional<Entry> parseEntry(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    Entry entry{text.substr(0, colon), {}};
    size_t at = colon + 1;
    while (at < text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(at, end - at);
        const size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) return std::nullopt;
        std::string value;
        for (size_t i = equals + 1; i < pair.size(); ++i) {
            if (pair[i] != '%') {
                value += pair[i];
                continue;
            }
            if (i + 2 >= pair.size()) return std::nullopt;
            const int high = hexDigit(pair[i + 1]), low = hexDigit(pair[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            value += static_cast<char>(high * 16 + low);
            i += 2;
        }
        entry.keys[pair.substr(0, equals)] = value;
        at = end + 1;
    }
    return entry;
}

// Connects without blocking: a listener whose queue is full keeps the bus library
// waiting as long as one that never answers, so that is retried until the deadline.
enum class Connected { Yes, Failed, TimedOut };

Connected connectUnix(int fd, const sockaddr_un& address, socklen_t length,
                      Clock::time_point deadline) {
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
            return Connected::Yes;
        if (errno == EINTR) continue;
        if (errno == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            if (::poll(&wait, 1, msLeft(deadline)) <= 0) return Connected::TimedOut;
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            return error == 0 ? Connected::Yes : Connected::Failed;
        }
        if (errno != EAGAIN) return Connected::Failed;
        if (msLeft(deadline) == 0) return Connected::TimedOut;
        ::poll(nullptr, 0, std::min(10, msLeft(deadline)));
    }
}

// The handshake's opening: a NUL byte, then the EXTERNAL mechanism with the user id
// as hex of its decimal digits. Any line back, OK or REJECTED alike, shows the bus
// is there.
SessionBusState askForAnswer(int fd, Clock::time_point deadline) {
    std::string hello(1, '\0');
    hello += "AUTH EXTERNAL ";
    for (const char digit : std::to_string(::geteuid())) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(digit));
        hello += hex;
    }
    hello += "\r\n";
    size_t sent = 0;
    std::string answer;
    while (answer.find("\r\n") == std::string::npos && answer.size() < 512) {
        pollfd wait{fd, static_cast<short>(sent < hello.size() ? POLLOUT : POLLIN), 0};
        const int ready = ::poll(&wait, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return SessionBusState::Silent;
        if (sent < hello.size()) {
            const ssize_t n =
                ::send(fd, hello.data() + sent, hello.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) return SessionBusState::Unreachable;
            sent += static_cast<size_t>(n);
            continue;
        }
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return SessionBusState::Unreachable;  // closed: the library fails at once
        answer.append(buffer, static_cast<size_t>(n));
    }
    return SessionBusState::Answering;
}

// One unix address: nothing when it does not take the connection (the bus library
// then goes on to the next address).
std::optional<SessionBusState> tryUnix(const Entry& entry, Clock::time_point deadline) {
    const auto path = entry.keys.find("path");
    const auto abstract = entry.keys.find("abstract");
    if ((path == entry.keys.end()) == (abstract == entry.keys.end())) return std::nullopt;
    const std::string& name = path != entry.keys.end() ? path->second : abstract->second;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name starts with a NUL and is not NUL-terminated.
    const size_t skip = path != entry.keys.end() ? 0 : 1;
    if (name.empty() || name.size() + skip >= sizeof address.sun_path) return std::nullopt;
    name.copy(address.sun_path + skip, name.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + skip + name.size());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return std::nullopt;
    switch (connectUnix(fd.get(), address, length, deadline)) {
        case Connected::Failed:
            return std::nullopt;
        case Connected::TimedOut:
            return SessionBusState::Silent;
        case Connected::Yes:
            break;
    }
    return askForAnswer(fd.get(), deadline);
}

}  // namespace

SessionBusCheck checkSessionBus(const std::string& addresses, const std::string& runtimeDir,
                                int limitMs) {
    std::string list = addresses;
    if (list.empty()) {
        // The bus library's own choice without an address: the user's bus socket in
        // the runtime folder, else an X11 start-up of a bus, which is left to it.
        const std::string socket = runtimeDir.empty() ? std::string() : runtimeDir + "/bus";
        struct stat info {};
        if (socket.empty() || ::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
            info.st_uid != ::geteuid())
            return {};
        // Escaped as the bus library escapes an address value, for the parse below.
        list = "unix:path=";
        for (const char c : socket) {
            if (std::isalnum(static_cast<unsigned char>(c)) ||
                (c != '\0' && std::strchr("-_/.\\*", c) != nullptr)) {
                list += c;
                continue;
            }
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02x", static_cast<unsigned char>(c));
            list += escaped;
        }
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    std::string tried;
    size_t at = 0;
    while (at <= list.size()) {
        size_t end = list.find(';', at);
        if (end == std::string::npos) end = list.size();
        const std::string text = list.substr(at, end - at);
        at = end + 1;
        if (text.empty()) continue;
        const std::optional<Entry> entry = parseEntry(text);
        // The library refuses the whole list at once when one entry does not parse,
        // and other forms (tcp:, unixexec:, ...) are beyond this check.
        if (!entry || entry->method != "unix") return {SessionBusState::NotChecked, text};
        if (const std::optional<SessionBusState> state = tryUnix(*entry, deadline))
            return {*state, text};
        tried = text;
    }
    return {tried.empty() ? SessionBusState::NotChecked : SessionBusState::Unreachable, tried};
}

void keepSilentSessionBusAway() {
    const char* addresses = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    const SessionBusCheck check = checkSessionBus(addresses ? addresses : "",
                                                  runtimeDir ? runtimeDir : "", kSessionBusLimitMs);
    if (check.state != SessionBusState::Silent) return;
    std::fprintf(stderr,
                 "kerrova: the session bus (%s) did not answer within %d s; this run goes "
                 "without it\n",
                 check.address.c_str(), kSessionBusLimitMs / 1000);
    TraceLog(
        "SessionBusCheck: the session bus (%s) did not answer within %d ms; this run goes without "
        "it\r\n",
        check.address.c_str(), kSessionBusLimitMs);
    // The window's alone: the programs it starts get the user's bus.
    setForThisProcessOnly("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus);
}

}  // namespace kerrova
