#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kerrova {

// One HTTP/1.x request's head as the exporter needs it: GET or HEAD of a path with
// a query, a few headers, no body.
struct HttpRequest {
    std::string method;
    std::string path;   // percent-decoded
    std::string query;  // as sent, after the "?"
    int minorVersion = 1;
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header of that name (any case); null when absent.
    const char* header(std::string_view name) const;
    // Whether the client keeps the connection for another request.
    bool keepAlive() const;
    // Whether a body follows the head, which this server does not read.
    bool hasBody() const;

    // Parses `head` (the request line and header lines, without the blank line that
    // ends them). False for anything malformed.
    static bool parse(std::string_view head, HttpRequest& out);
    // The value of a parameter of `query`, '+' and %XX decoded; empty when absent or
    // longer than maxLength.
    static std::string queryValue(std::string_view query, std::string_view name,
                                  size_t maxLength = 1023);
};

}  // namespace kerrova
