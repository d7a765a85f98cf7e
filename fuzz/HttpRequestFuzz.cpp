// Feeds arbitrary bytes to what the exporter reads from any client before it knows
// who it is: a request head, the query parameters, and basic auth credentials. None
// may crash or throw.
#include <cstdint>
#include <map>
#include <string>

#include "BasicAuth.h"
#include "HttpRequest.h"

using namespace kerrova;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    HttpRequest request;
    if (HttpRequest::parse(text, request)) {
        request.keepAlive();
        request.hasBody();
        HttpRequest::queryValue(request.query, "target");
        HttpRequest::queryValue(request.query, "events", 4);
    }
    // A cost-4 hash keeps each check short; what is fuzzed is the decoding before it.
    static BasicAuth auth;
    static const std::map<std::string, std::string> users{
        {"a", "$2b$04$abcdefghijklmnopqrstuuG2bF/5lP8q0s4Zr3vD0T1V7bHkX6gm"}};
    if (size < 64) auth.allows(users, ("Basic " + text).c_str());
    return 0;
}
