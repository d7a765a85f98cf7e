#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

struct ssl_ctx_st;

namespace kerrova {

// The web configuration file that Prometheus exporters share (--web.config.file):
// TLS in tls_server_config, users with bcrypt hashes in basic_auth_users, extra
// response headers in http_server_config. Parsed and checked as a whole; the TLS
// part becomes one server context, ready for new connections.
struct WebConfig {
    // Null without tls_server_config (plain HTTP).
    std::shared_ptr<ssl_ctx_st> tls;
    // User name to bcrypt hash.
    std::map<std::string, std::string> users;
    // Sent with every answer, checked against the names and values allowed.
    std::vector<std::pair<std::string, std::string>> headers;
    // The files read, the configuration itself first: a change to any of them is
    // a new configuration.
    std::vector<std::string> files;
};

// Reads and checks the file at `path`; relative file names in it are taken from
// the file's folder. False and error naming the field on any fault.
bool loadWebConfig(const std::string& path, WebConfig& out, std::string& error);

}  // namespace kerrova
