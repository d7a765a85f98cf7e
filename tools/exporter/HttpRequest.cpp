/*
 * Turns the text of a request head into an HttpRequest and answers questions about it. parse
 * splits the request line and then the headers; it decodes the path but leaves the query as sent,
 * so that queryValue can split it at & and = before decoding each piece. No state is shared
 * between calls. parse resets its result first, and after a false return that result may be half
 * filled.
 */
#include "HttpRequest.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace kerrova {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX decoded (and '+' as a space in a query); false on a broken escape.
bool decoded(std::string_view text, bool plusIsSpace, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Two digits must follow the sign: for "%41" i + 2 is 2, below the size of 3, while
            // "%4" has size 2 and is refused.
            if (i + 2 >= text.size()) return false;
            const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += plusIsSpace && text[i] == '+' ? ' ' : text[i];
        }
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr)
            return false;
    return true;
}

}  // namespace

const char* HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return value.c_str();
    return nullptr;
}

bool HttpRequest::keepAlive() const {
    const char* connection = header("Connection");
    auto says = [&](const char* word) {
        return connection != nullptr && strcasestr(connection, word) != nullptr;
    };
    // HTTP/1.1 keeps the connection unless told to close, HTTP/1.0 closes it unless told to keep
    // it. The word may stand anywhere in the value, as in "keep-alive, Upgrade".
    return minorVersion >= 1 ? !says("close") : says("keep-alive");
}

bool HttpRequest::hasBody() const {
    const char* length = header("Content-Length");
    // A length other than exactly "0" counts as a body, even "00"; the cost is only that the
    // server closes the connection after its reply.
    return header("Transfer-Encoding") != nullptr ||
           (length != nullptr && std::string_view(length) != "0");
}

bool HttpRequest::parse(std::string_view head, HttpRequest& out) {
    out = HttpRequest{};
    auto lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    head = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);

    // The first and the last space bound the target. With a single space both are the same and the
    // line is refused; a third one falls inside the target and is refused below.
    const auto space1 = line.find(' '), space2 = line.rfind(' ');
    if (space1 == std::string_view::npos || space2 == space1) return false;
    const std::string_view method = line.substr(0, space1),
                           target = line.substr(space1 + 1, space2 - space1 - 1),
                           version = line.substr(space2 + 1);
    if (!isToken(method) || target.empty() || target.front() != '/' ||
        target.find(' ') != std::string_view::npos)
        return false;
    if (version == "HTTP/1.1")
        out.minorVersion = 1;
    else if (version == "HTTP/1.0")
        out.minorVersion = 0;
    else
        return false;
    out.method = method;
    const auto question = target.find('?');
    // Without a question mark substr gets npos and takes the whole target. A plus sign in the path
    // stays a plus sign.
    if (!decoded(target.substr(0, question), false, out.path)) return false;
    if (question != std::string_view::npos) out.query = target.substr(question + 1);

    while (!head.empty()) {
        lineEnd = head.find("\r\n");
        line = head.substr(0, lineEnd);
        head = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
        const auto colon = line.find(':');
        // Folded lines and names with spaces are refused, as a proxy might read them
        // otherwise.
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return false;
        const std::string_view value = trimmed(line.substr(colon + 1));
        for (unsigned char c : value)
            if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
        out.headers.emplace_back(line.substr(0, colon), value);
    }
    return true;
}

std::string HttpRequest::queryValue(std::string_view query, std::string_view name,
                                    size_t maxLength) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto equals = pair.find('=');
        std::string key, value;
        // The first pair whose decoded name matches decides, so a=1&a=2 gives 1. A pair with a
        // broken name is passed over.
        if (!decoded(pair.substr(0, equals), true, key) || key != name) continue;
        if (equals == std::string_view::npos) return {};
        // A broken escape or an overlong value looks to the caller like an absent parameter.
        if (!decoded(pair.substr(equals + 1), true, value) || value.size() > maxLength) return {};
        return value;
    }
    return {};
}

}  // namespace kerrova
