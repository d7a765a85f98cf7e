/*
 * Shared plumbing for the exporter tests: a small blocking HTTP client, a port picker, and lookups
 * for programs and metric lines. The functions keep no state between calls. A failed exchange or
 * an absent name comes back as status 0 or an empty string, so a polling test can simply ask
 * again, while a missing port or exporter binary throws.
 */
#include "ExporterTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "base/TraceLog.h"
#include "base/UniqueFd.h"

namespace kerrova::test {

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

HttpResponse httpGet(uint16_t port, const std::string& pathAndQuery,
                     const std::map<std::string, std::string>& headers, const std::string& method) {
    // The clock starts before the connection is made, so `took` covers connecting, sending and
    // reading to the end. It stays zero when connecting or sending fails.
    const auto started = std::chrono::steady_clock::now();
    HttpResponse response;
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(port);
    timeval wait{kHttpWaitSeconds, 0};
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return response;
    // An HTTP/1.0 request without keep-alive has the server close the connection after its answer.
    // That close is what ends the read loop below, so no Content-Length is looked at.
    std::string request = method + " " + pathAndQuery + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    request += "\r\n";
    if (::send(sock.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return response;
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(sock.get(), buffer, sizeof buffer, 0)) > 0;)
        all.append(buffer, static_cast<size_t>(n));
    response.took = std::chrono::steady_clock::now() - started;
    auto end = all.find("\r\n\r\n");
    if (all.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return response;
    // In "HTTP/1.0 200 OK" the first space is at index 8, so atoi starts at "200" and stops at the
    // next space.
    response.status = std::atoi(all.c_str() + all.find(' ') + 1);
    response.headers = all.substr(0, end);
    response.body = all.substr(end + 4);
    return response;
}

uint16_t freeLoopbackPort() {
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Port 0 lets the kernel choose, and getsockname reads its choice back. The socket closes on
    // return, which frees the port for the program that is told it.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    return ntohs(address.sin_port);
}

std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::string sampleValue(const std::string& metrics, const std::string& series) {
    std::stringstream lines(metrics);
    std::string line;
    // The added space makes the match a whole series name: "kerrova_up" finds "kerrova_up 1" and
    // returns "1", but passes over a line such as "kerrova_up{a=\"b\"} 1".
    while (std::getline(lines, line))
        if (line.rfind(series + " ", 0) == 0) return line.substr(series.size() + 1);
    return {};
}

std::string exporterProgram() {
    const std::string path =
        tracelog::executableDirectory() + "/../tools/exporter/kerrova-exporter";
    if (!std::filesystem::exists(path)) throw std::runtime_error("not built: " + path);
    return path;
}

}  // namespace kerrova::test
