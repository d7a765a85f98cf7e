/*
 * Makes throwaway certificates, credentials and TLS requests for the exporter's tests. TlsFiles
 * drives the openssl program in a temporary folder; its constructor makes the CAs first, because
 * make signs with their files, and replace then swaps a finished pair into place. Setup failures
 * throw, whereas httpsGet reports a failed connection through an exchange whose handshake is
 * false, so tests can expect a refusal.
 */
#include "TlsTestSupport.h"

#include <crypt.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "base/UniqueFd.h"

namespace kerrova::test {

namespace {

void run(const std::string& command) {
    CommandResult r = runCommand(command);
    if (r.exitCode != 0) throw std::runtime_error(command + ": " + r.err);
}

}  // namespace

TlsFiles::TlsFiles() {
    for (const char* ca : {"ca", "stranger-ca"})
        run("cd " + dir_.path() + " && openssl req -x509 -newkey ec -pkeyopt " +
            "ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=" + ca + " -keyout " + ca +
            ".key -out " + ca + ".pem");
    // The file name "server" stays the same through rotations; the common name server-1 tells this
    // certificate from its successors.
    make("server", "server-1", "ca", true);
    make("client", "prometheus", "ca", false);
}

void TlsFiles::make(const std::string& name, const std::string& cn, const std::string& ca,
                    bool server) {
    const std::string extensions = dir_.file(name + ".ext");
    writeFile(extensions, server ? "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                   "extendedKeyUsage=serverAuth\n"
                                 : "extendedKeyUsage=clientAuth\n");
    // Makes a key and a signing request, then has the CA sign it. The random 8-byte serial keeps
    // certificates from one CA apart.
    run("cd " + dir_.path() + " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 " +
        "-nodes -subj /CN=" + cn + " -keyout " + name + ".key -out " + name + ".csr && " +
        "openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
        ".key -set_serial 0x$(openssl rand -hex 8) -days 2 -extfile " + extensions + " -out " +
        name + ".pem");
}

void TlsFiles::replace(const std::string& target, const std::string& name) {
    // The key goes first, so for a moment the target's new key stands beside its old certificate.
    for (const char* kind : {".key", ".pem"}) {
        // Copying first keeps NAME's own files for later use. The copy is in the same folder, so
        // the rename swaps the file in one step and a reader never sees it half written.
        std::filesystem::copy_file(dir_.file(name + kind), dir_.file(name + kind + ".new"),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(dir_.file(name + kind + ".new"), dir_.file(target + kind));
    }
}

std::string bcryptHash(const std::string& password) {
    const std::string htpasswd = findOnPath("htpasswd");
    if (!htpasswd.empty()) {
        // The output is "user:" and the hash, so the hash starts after the first colon. The
        // password stands in single quotes for the shell and must not contain one.
        CommandResult r = runCommand(htpasswd + " -nbB user '" + password + "'");
        const auto colon = r.out.find(':');
        if (r.exitCode == 0 && colon != std::string::npos) {
            std::string hash = r.out.substr(colon + 1);
            while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
            return hash;
        }
    }
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // Cost 5 keeps the tests quick; with no bytes passed in, the library draws the salt's
    // randomness itself.
    if (crypt_gensalt_rn("$2b$", 5, nullptr, 0, salt, sizeof salt) == nullptr)
        throw std::runtime_error("no bcrypt salt");
    crypt_data data{};
    // The result points into `data`; returning a std::string copies it before `data` goes away.
    return crypt_r(password.c_str(), salt, &data);
}

std::string basicAuthorization(const std::string& user, const std::string& password) {
    const std::string plain = user + ":" + password;
    // Base64 turns each 3 bytes, or part of them, into 4 characters, and EVP_EncodeBlock adds a
    // NUL. "alice:secret" has 12 bytes: 16 characters plus 1. The resize below drops the NUL.
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                  reinterpret_cast<const unsigned char*>(plain.data()),
                                  static_cast<int>(plain.size()));
    encoded.resize(static_cast<size_t>(n));
    return "Basic " + encoded;
}

TlsExchange httpsGet(uint16_t port, const std::string& path, const TlsClient& client,
                     const std::map<std::string, std::string>& headers) {
    TlsExchange exchange;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(ctx.get(), client.caFile.c_str(), nullptr) != 1)
        return exchange;
    if (!client.certFile.empty() &&
        (SSL_CTX_use_certificate_file(ctx.get(), client.certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
         SSL_CTX_use_PrivateKey_file(ctx.get(), client.keyFile.c_str(), SSL_FILETYPE_PEM) != 1))
        return exchange;
    // Owns the socket, as SSL_set_fd does not take it over. Declared before `ssl`, it is closed
    // only after the SSL object is freed.
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Bounds each wait for data, so a silent server ends the handshake or the read loop instead of
    // hanging the test.
    timeval wait{kHttpWaitSeconds, 0};
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return exchange;
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    SSL_set_fd(ssl.get(), sock.get());
    SSL_set1_host(ssl.get(), "127.0.0.1");
    const bool connected = SSL_connect(ssl.get()) == 1;
    // HTTP/1.0 without keep-alive has the server close after its answer, so the loop below can
    // read to the end.
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    request += "\r\n";
    // Under TLS 1.3 a refused client certificate is told only after the handshake
    // ends on the client's side: the handshake counts when an answer comes.
    if (connected && SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) > 0) {
        // Filled in before any answer arrives, so peerName can be set while handshake stays false.
        // The get1 call hands over a reference, which X509_free gives back.
        if (X509* peer = SSL_get1_peer_certificate(ssl.get())) {
            char name[256] = {};
            X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name,
                                      sizeof name);
            exchange.peerName = name;
            X509_free(peer);
        }
        std::string all;
        char buffer[4096];
        for (int n; (n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0;)
            all.append(buffer, static_cast<size_t>(n));
        const auto end = all.find("\r\n\r\n");
        if (all.rfind("HTTP/1.", 0) == 0 && end != std::string::npos) {
            exchange.handshake = true;
            // In "HTTP/1.1 401 Unauthorized" the first space is at index 8, so atoi starts at 9
            // and stops after 401.
            exchange.response.status = std::atoi(all.c_str() + all.find(' ') + 1);
            exchange.response.headers = all.substr(0, end);
            exchange.response.body = all.substr(end + 4);
        }
    }
    // OpenSSL's error queue belongs to the thread; leftovers from a refused connection could
    // confuse a later call.
    ERR_clear_error();
    return exchange;
}

}  // namespace kerrova::test
