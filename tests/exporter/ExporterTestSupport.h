#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace kerrova::test {

// How long a test waits for an HTTP answer before it counts as none: far longer
// than any answer takes, far shorter than a hung test.
constexpr int kHttpWaitSeconds = 30;

// One HTTP/1.0 exchange with a server on 127.0.0.1; status 0 when it failed or no
// answer came within kHttpWaitSeconds.
struct HttpResponse {
    int status = 0;
    std::string headers;
    std::string body;
    std::chrono::duration<double> took{};
};
HttpResponse httpGet(uint16_t port, const std::string& pathAndQuery,
                     const std::map<std::string, std::string>& headers = {},
                     const std::string& method = "GET");

// A port on 127.0.0.1 that was free a moment ago, for a program that must be told one.
uint16_t freeLoopbackPort();

// The full path of a program on PATH; empty when there is none.
std::string findOnPath(const std::string& name);

// The value of the sample line that starts with `series` ("kerrova_up" or
// "kerrova_temperature_celsius{sensor=\"internal\"}"); empty when there is none.
std::string sampleValue(const std::string& metrics, const std::string& series);

// The exporter as built beside the tests.
std::string exporterProgram();

}  // namespace kerrova::test
