#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ExporterTestSupport.h"
#include "support/TestSupport.h"

namespace kerrova::test {

// Keys and certificates made with openssl at test time, in a folder of their own:
// a CA "ca" with a server certificate "server" (for 127.0.0.1 and localhost) and a
// client certificate "client", and a CA "stranger-ca" that nobody trusts.
// Each name has NAME.pem and NAME.key.
class TlsFiles {
  public:
    TlsFiles();
    std::string pem(const std::string& name) const { return dir_.file(name + ".pem"); }
    std::string key(const std::string& name) const { return dir_.file(name + ".key"); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    const std::string& folder() const { return dir_.path(); }

    // A new certificate NAME with common name `cn`, signed by the CA `ca`; a server
    // one holds the addresses the tests connect to.
    void make(const std::string& name, const std::string& cn, const std::string& ca, bool server);
    // Puts NAME's certificate and key in place of TARGET's, each by a rename, as a
    // rotation does.
    void replace(const std::string& target, const std::string& name);

  private:
    TempDir dir_;
};

// A bcrypt hash of `password`, from htpasswd -nB where installed (apache2-utils), else
// the C library's crypt.
std::string bcryptHash(const std::string& password);
// The Authorization header's value for basic auth.
std::string basicAuthorization(const std::string& user, const std::string& password);

struct TlsClient {
    std::string caFile;             // the CA the server's certificate must come from
    std::string certFile, keyFile;  // a client certificate; none when empty
};
struct TlsExchange {
    bool handshake = false;
    std::string peerName;  // the server certificate's common name
    HttpResponse response;
};
// One HTTP/1.0 GET over a new TLS connection to 127.0.0.1.
TlsExchange httpsGet(uint16_t port, const std::string& path, const TlsClient& client,
                     const std::map<std::string, std::string>& headers = {});

}  // namespace kerrova::test
