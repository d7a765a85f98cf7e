/*
 * Turns a YAML web configuration file into a WebConfig: the extra response headers, the users with
 * their password hashes, and an OpenSSL server context when TLS is asked for. loadWebConfig parses
 * the file and hands each top-level section to a reader registered with Fields; the readers check
 * the values and store them in the result or in a TlsSettings. The OpenSSL context is built last,
 * once the whole file has been accepted, because it needs the complete TLS settings. All steps
 * share the caller's error string, in which Fields keeps the first message.
 */
#include "WebConfig.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <yaml-cpp/yaml.h>

#include <cstring>
#include <filesystem>
#include <functional>

namespace kerrova {

namespace {

// The names this file format uses (those of Go's TLS library) and OpenSSL's for the
// same suites; the TLS 1.3 ones are fixed by the protocol and accepted only to be
// passed over, as there.
struct NamePair {
    const char* ours;
    const char* openssl;  // nullptr: TLS 1.3, not configurable
};
// The ChaCha20 suites stand here twice, with and without the _SHA256 ending, and both spellings
// lead to the same OpenSSL name. Lookups compare the whole name, case included.
constexpr NamePair kCipherSuites[] = {
    {"TLS_RSA_WITH_RC4_128_SHA", "RC4-SHA"},
    {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", "DES-CBC3-SHA"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA256", "AES128-SHA256"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", "ECDHE-ECDSA-RC4-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
    {"TLS_ECDHE_RSA_WITH_RC4_128_SHA", "ECDHE-RSA-RC4-SHA"},
    {"TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", "ECDHE-RSA-DES-CBC3-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    {"TLS_AES_128_GCM_SHA256", nullptr},
    {"TLS_AES_256_GCM_SHA384", nullptr},
    {"TLS_CHACHA20_POLY1305_SHA256", nullptr},
};
// The right-hand names go into the group list for SSL_CTX_set1_groups_list, so they must be ones
// OpenSSL knows.
constexpr NamePair kCurves[] = {
    {"CurveP256", "P-256"}, {"CurveP384", "P-384"}, {"CurveP521", "P-521"}, {"X25519", "X25519"}};

struct Version {
    const char* name;
    int version;
};
// The numbers are OpenSSL's own protocol constants, passed on unchanged as the lowest and highest
// version of the context.
constexpr Version kVersions[] = {{"TLS10", TLS1_VERSION},
                                 {"TLS11", TLS1_1_VERSION},
                                 {"TLS12", TLS1_2_VERSION},
                                 {"TLS13", TLS1_3_VERSION}};

// How far a client certificate is asked for and checked. Request and RequireAny take whatever
// certificate comes; the two Verify kinds also check its chain against the CA file or the system's
// default authorities. makeServerContext turns each into OpenSSL's verify flags.
enum class ClientAuth { None, Request, RequireAny, VerifyIfGiven, RequireAndVerify };
struct ClientAuthName {
    const char* name;
    ClientAuth type;
};
constexpr ClientAuthName kClientAuths[] = {
    {"NoClientCert", ClientAuth::None},
    {"RequestClientCert", ClientAuth::Request},
    {"RequireAnyClientCert", ClientAuth::RequireAny},
    {"VerifyClientCertIfGiven", ClientAuth::VerifyIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::RequireAndVerify},
};

// The headers an exporter may add, and the values allowed where only some are.
struct AllowedHeader {
    const char* name;
    // Compared without regard to case, unlike the header name, which must be spelled exactly as
    // here.
    std::vector<const char*> values;  // empty: any
};
const AllowedHeader kAllowedHeaders[] = {{"Strict-Transport-Security", {}},
                                         {"X-Content-Type-Options", {"nosniff"}},
                                         {"X-Frame-Options", {"deny", "sameorigin"}},
                                         {"X-XSS-Protection", {}},
                                         {"Content-Security-Policy", {}}};

// What readTls gathers from the file before any OpenSSL object exists. The initial values are the
// defaults for fields that are left out.
struct TlsSettings {
    std::string certFile, keyFile, clientCaFile;
    ClientAuth clientAuth = ClientAuth::None;
    // A maxVersion of 0 means no upper limit was given, so OpenSSL's own highest version stands.
    int minVersion = TLS1_2_VERSION, maxVersion = 0;
    // Lists of OpenSSL names joined by colons, in the file's order. Empty leaves OpenSSL's default
    // choice in place.
    std::string ciphers, curves;
    bool preferServerCiphers = false;
};

// Takes the most recent entry of OpenSSL's error queue and then empties the queue, so that a later
// failure cannot report an old cause. With nothing queued the text stays "unknown error".
std::string opensslError() {
    char text[256] = "unknown error";
    if (unsigned long code = ERR_peek_last_error(); code != 0)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

// Reads one mapping's fields: each known key once, through its own reader; any
// other key is named as unknown.
class Fields {
  public:
    using Reader = std::function<bool(const YAML::Node&, const std::string& field)>;

    // Keeps a reference to the error string, which must outlive this object. The prefix is empty
    // for the top level of the file.
    Fields(std::string prefix, std::string& error) : prefix_(std::move(prefix)), error_(error) {}
    void add(const char* key, Reader reader) { readers_.emplace_back(key, std::move(reader)); }

    // Stops at the first unknown key or failing reader, so what was read before it has already
    // been stored. A key that is absent calls no reader; required fields must therefore be checked
    // after this returns.
    bool read(const YAML::Node& node) {
        // A section with nothing after its colon counts as an empty mapping and leaves the
        // defaults.
        if (node.IsNull()) return true;
        if (!node.IsMap()) return fail(prefix_.empty() ? "the file" : prefix_, "is not a mapping");
        for (const auto& entry : node) {
            const std::string key = entry.first.Scalar();
            // Builds the full name for messages: prefix "tls_server_config" and key "cert_file"
            // give "tls_server_config.cert_file", while a top-level key stands alone.
            const std::string field = prefix_.empty() ? key : prefix_ + "." + key;
            auto reader = std::find_if(readers_.begin(), readers_.end(),
                                       [&](const auto& r) { return key == r.first; });
            if (reader == readers_.end()) return fail(field, "is not a known field");
            if (!reader->second(entry.second, field)) return false;
        }
        return true;
    }

    // Keeps the first message, so an outer failure does not hide the more exact inner one. The
    // result is false in either case, which lets a reader return this call directly.
    bool fail(const std::string& field, const std::string& what) {
        if (error_.empty()) error_ = field + ": " + what;
        return false;
    }

  private:
    std::string prefix_;
    // The same string is used by the nested Fields objects, so a message from deep inside a
    // section reaches the caller of loadWebConfig.
    std::string& error_;
    std::vector<std::pair<std::string, Reader>> readers_;
};

// Reads an absent value (null) as empty text, so "key:" and an empty string are treated alike. A
// list or mapping gives false and leaves out untouched.
bool scalar(const YAML::Node& node, std::string& out) {
    if (node.IsNull()) {
        out.clear();
        return true;
    }
    if (!node.IsScalar()) return false;
    out = node.Scalar();
    return true;
}

// One of the names of a table, into its value.
template <typename Table, typename Value, typename Get>
bool named(const Table& table, const std::string& text, Value& out, Get get) {
    // Needs an exact match. Without one, out keeps its former value, and so a default set
    // beforehand survives.
    for (const auto& entry : table)
        if (text == entry.name) {
            out = get(entry);
            return true;
        }
    return false;
}

// Registers a reader for each TLS field, runs them, then checks what only the whole section can
// show. The readers hold references to locals and to tls, which is sound because they run inside
// fields.read below and are gone when this function returns.
bool readTls(const YAML::Node& node, const std::string& field, const std::string& folder,
             TlsSettings& tls, std::string& error) {
    Fields fields(field, error);
    // Makes a reader for one file name. A relative name is taken from the configuration file's
    // folder, not the working directory: with folder "/etc/exporter", "server.pem" becomes
    // "/etc/exporter/server.pem". Empty text stays empty, so that the checks for missing files
    // still see it.
    auto path = [&](std::string& target) {
        return [&fields, folder, out = &target](const YAML::Node& n, const std::string& f) {
            std::string text;
            if (!scalar(n, text)) return fields.fail(f, "must be a file name");
            *out = text.empty() || text.front() == '/' ? text : folder + "/" + text;
            return true;
        };
    };
    fields.add("cert_file", path(tls.certFile));
    fields.add("key_file", path(tls.keyFile));
    fields.add("client_ca_file", path(tls.clientCaFile));
    fields.add("client_auth_type", [&](const YAML::Node& n, const std::string& f) {
        std::string text;
        // Empty text keeps the default. A list or mapping leaves text empty too, but scalar
        // returns false for it, so it goes on to the lookup and is refused there.
        if (scalar(n, text) && text.empty()) return true;
        if (!named(kClientAuths, text, tls.clientAuth, [](auto& e) { return e.type; }))
            return fields.fail(f, "unknown value \"" + text +
                                      "\" (give NoClientCert, RequestClientCert, "
                                      "RequireAnyClientCert, VerifyClientCertIfGiven or "
                                      "RequireAndVerifyClientCert)");
        return true;
    });
    // Makes a reader for one version field. It keeps the address of the TlsSettings member itself,
    // which stays valid after this helper has returned.
    auto version = [&](int& target) {
        return [&fields, out = &target](const YAML::Node& n, const std::string& f) {
            std::string text;
            if (scalar(n, text) && text.empty()) return true;
            if (!named(kVersions, text, *out, [](auto& e) { return e.version; }))
                return fields.fail(
                    f, "unknown TLS version \"" + text + "\" (give TLS10, TLS11, TLS12 or TLS13)");
            return true;
        };
    };
    fields.add("min_version", version(tls.minVersion));
    fields.add("max_version", version(tls.maxVersion));
    // Makes a reader that translates a list of names into OpenSSL's colon-joined form. For example
    // TLS_RSA_WITH_AES_128_CBC_SHA, TLS_AES_128_GCM_SHA256 and TLS_RSA_WITH_AES_256_CBC_SHA give
    // "AES128-SHA:AES256-SHA", the middle one being a TLS 1.3 suite.
    auto list = [&](const NamePair* begin, const NamePair* end, std::string& target,
                    const char* what) {
        return
            [&fields, begin, end, what, &out = target](const YAML::Node& n, const std::string& f) {
                if (n.IsNull()) return true;
                if (!n.IsSequence()) return fields.fail(f, "must be a list");
                for (const auto& item : n) {
                    // An item that is itself a list or mapping becomes empty text, which matches
                    // no table entry and is refused as unknown.
                    const std::string text = item.IsScalar() ? item.Scalar() : "";
                    auto pair = std::find_if(begin, end, [&](auto& p) { return text == p.ours; });
                    if (pair == end)
                        return fields.fail(f, std::string("unknown ") + what + " \"" + text + "\"");
                    // A list that names TLS 1.3 suites alone leaves the target empty, and
                    // makeServerContext then sets no cipher list.
                    if (pair->openssl == nullptr) continue;
                    if (!out.empty()) out += ':';
                    out += pair->openssl;
                }
                return true;
            };
    };
    fields.add("cipher_suites",
               list(std::begin(kCipherSuites), std::end(kCipherSuites), tls.ciphers, "cipher"));
    fields.add("curve_preferences",
               list(std::begin(kCurves), std::end(kCurves), tls.curves, "curve"));
    fields.add("prefer_server_cipher_suites", [&](const YAML::Node& n, const std::string& f) {
        // Unlike the text fields, this one refuses an empty value, since null is not a scalar.
        if (!n.IsScalar() || !YAML::convert<bool>::decode(n, tls.preferServerCiphers))
            return fields.fail(f, "must be true or false");
        return true;
    });
    if (!fields.read(node)) return false;
    // These checks follow the read because a key that is left out runs no reader; the empty string
    // is what shows it missing.
    if (tls.certFile.empty()) return fields.fail(field, "missing cert_file");
    if (tls.keyFile.empty()) return fields.fail(field, "missing key_file");
    // The CA file is loaded only for the two Verify kinds, so naming it with no client
    // authentication would have no effect; it is refused instead of being silently ignored.
    if (!tls.clientCaFile.empty() && tls.clientAuth == ClientAuth::None)
        return fields.fail(field + ".client_ca_file",
                           "given without a client_auth_type that asks for client certificates");
    return true;
}

// Accepts and refuses the hashes that the format's own checker does: a "$", a
// version, an optional minor letter, "$", a two-digit cost of 4 to 31, "$", at
// least 59 characters in all. Whether it is bcrypt is seen when a password is
// checked against it.
bool plausibleBcrypt(const std::string& hash, std::string& why) {
    // Comes first because it also guards the indexing below, which reaches no further than
    // position 5.
    if (hash.size() < 59) {
        why = "too short to be a bcrypt hash";
        return false;
    }
    size_t at = 0;
    // Each test moves on by one character, so at is 2 afterwards. In "$2b$10$..." this passes "$"
    // and "2" and leaves at on "b".
    if (hash[at++] != '$' || hash[at++] > '2') {
        why = "not a bcrypt hash (make one with htpasswd -nB USER)";
        return false;
    }
    // Steps over the minor letter if there is one, so that at should now stand on the second "$":
    // position 3 in "$2b$10$...", position 2 in "$2$10$...".
    if (hash[at] != '$') ++at;
    // Two digits after the "$" give the cost, "10" being 1 * 10 + 0. Any other form gives -1,
    // which the range test below refuses with the same message as a bad cost.
    const int cost = std::isdigit(static_cast<unsigned char>(hash[at + 1])) &&
                             std::isdigit(static_cast<unsigned char>(hash[at + 2])) &&
                             hash[at] == '$'
                         ? (hash[at + 1] - '0') * 10 + (hash[at + 2] - '0')
                         : -1;
    if (cost < 4 || cost > 31) {
        why = "its cost is outside 4 to 31";
        return false;
    }
    return true;
}

// The keys are free user names, so no readers are registered and the mapping is walked here;
// Fields serves only to report errors. A null section means no users.
bool readUsers(const YAML::Node& node, std::map<std::string, std::string>& users,
               std::string& error) {
    Fields fields("basic_auth_users", error);
    if (node.IsNull()) return true;
    if (!node.IsMap()) return fields.fail("basic_auth_users", "is not a mapping");
    for (const auto& entry : node) {
        const std::string user = entry.first.Scalar();
        std::string hash, why;
        if (!scalar(entry.second, hash))
            return fields.fail("basic_auth_users." + user, "must be a bcrypt hash");
        // A user without a value arrives here as empty text and is refused as too short.
        if (!plausibleBcrypt(hash, why)) return fields.fail("basic_auth_users." + user, why);
        users[user] = hash;
    }
    return true;
}

// Writes headers straight into out as they pass, so after a failure out may hold those that came
// before it.
bool readHttp(const YAML::Node& node, WebConfig& out, std::string& error) {
    Fields fields("http_server_config", error);
    // HTTP/2 is not served; the flag is taken for the file to stay shared.
    fields.add("http2", [&](const YAML::Node& n, const std::string& f) {
        // Decoded only to refuse a value that is not a boolean; the result is dropped.
        bool ignored = false;
        if (!n.IsScalar() || !YAML::convert<bool>::decode(n, ignored))
            return fields.fail(f, "must be true or false");
        return true;
    });
    fields.add("headers", [&](const YAML::Node& n, const std::string& f) {
        if (n.IsNull()) return true;
        if (!n.IsMap()) return fields.fail(f, "is not a mapping");
        for (const auto& entry : n) {
            const std::string name = entry.first.Scalar(), where = f + "." + name;
            std::string value;
            auto allowed = std::find_if(std::begin(kAllowedHeaders), std::end(kAllowedHeaders),
                                        [&](auto& h) { return name == h.name; });
            if (allowed == std::end(kAllowedHeaders))
                return fields.fail(where, "this header cannot be configured");
            // An empty value is refused along with lists and mappings, so a listed header has some
            // text to send.
            if (!scalar(entry.second, value) || value.empty())
                return fields.fail(where, "must be a text");
            // A line break would let the value write headers of its own.
            if (std::any_of(value.begin(), value.end(),
                            [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
                return fields.fail(where, "holds a control character");
            // Only headers with a fixed set of values are tested. "DENY" passes for
            // X-Frame-Options because the comparison ignores case.
            if (!allowed->values.empty() &&
                std::none_of(allowed->values.begin(), allowed->values.end(),
                             [&](const char* v) { return strcasecmp(v, value.c_str()) == 0; }))
                return fields.fail(where, "value \"" + value + "\" not allowed");
            // Keeps the value as the file spells it, not as the table does, and the headers in the
            // file's order.
            out.headers.emplace_back(name, value);
        }
        return true;
    });
    return fields.read(node);
}

// Verify callback that overrides OpenSSL's verdict on the certificate chain: returning 1 lets the
// handshake go on with a self-signed or unknown certificate, which is what asking without
// verifying means.
int acceptAnyCertificate(int, X509_STORE_CTX*) {
    return 1;
}

// Builds the context from settings that readTls has accepted. The shared pointer owns it from the
// start, so each early return frees it; null means failure, with error naming the field at fault.
std::shared_ptr<SSL_CTX> makeServerContext(const TlsSettings& tls, std::string& error) {
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    auto fail = [&](const std::string& field, const std::string& what) {
        error = "tls_server_config." + field + ": " + what;
        return nullptr;
    };
    if (!ctx) return fail("cert_file", opensslError());
    SSL_CTX* c = ctx.get();
    // Renegotiation would let a client demand new handshakes on an open connection, and TLS
    // compression can reveal secrets through message lengths.
    SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // Lets a write that could not finish be repeated from a different buffer address with the same
    // contents. Without this mode OpenSSL rejects such a retry on a non-blocking socket.
    SSL_CTX_set_mode(c, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A chain file holds the server's own certificate first, followed by any intermediate ones.
    if (SSL_CTX_use_certificate_chain_file(c, tls.certFile.c_str()) != 1)
        return fail("cert_file", tls.certFile + ": " + opensslError());
    if (SSL_CTX_use_PrivateKey_file(c, tls.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return fail("key_file", tls.keyFile + ": " + opensslError());
    // Compares the loaded key with the loaded certificate, so it must follow both calls above.
    if (SSL_CTX_check_private_key(c) != 1)
        return fail("key_file", "does not match the certificate of cert_file");
    if (SSL_CTX_set_min_proto_version(c, tls.minVersion) != 1 ||
        (tls.maxVersion != 0 && SSL_CTX_set_max_proto_version(c, tls.maxVersion) != 1))
        return fail("min_version", opensslError());
    // Governs TLS 1.2 and older; the TLS 1.3 suites have a separate setting. OpenSSL skips suites
    // it does not offer and fails only when none is left, hence the wording of the message.
    if (!tls.ciphers.empty() && SSL_CTX_set_cipher_list(c, tls.ciphers.c_str()) != 1)
        return fail("cipher_suites", "none of these can be used here: " + opensslError());
    if (!tls.curves.empty() && SSL_CTX_set1_groups_list(c, tls.curves.c_str()) != 1)
        return fail("curve_preferences", opensslError());
    // Without this option the client's order of preference decides, and the order in cipher_suites
    // has no say.
    if (tls.preferServerCiphers) SSL_CTX_set_options(c, SSL_OP_CIPHER_SERVER_PREFERENCE);

    // Resumed sessions must be tied to this server, or a client verified once could
    // carry its session to another context.
    static const unsigned char kSessionContext[] = "kerrova-exporter";
    // The length leaves out the terminating zero: 16 bytes, within OpenSSL's limit of 32.
    SSL_CTX_set_session_id_context(c, kSessionContext, sizeof kSessionContext - 1);
    int mode = SSL_VERIFY_NONE;
    switch (tls.clientAuth) {
        case ClientAuth::None:
            // A new context does not ask for client certificates, so nothing needs to be set.
            break;
        case ClientAuth::Request:
            // On a server this flag sends the request for a certificate; a client that has none
            // may still connect.
            mode = SSL_VERIFY_PEER;
            SSL_CTX_set_verify(c, mode, acceptAnyCertificate);
            break;
        case ClientAuth::RequireAny:
            // The second flag refuses a client without a certificate. OpenSSL heeds it only
            // together with SSL_VERIFY_PEER.
            mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
            SSL_CTX_set_verify(c, mode, acceptAnyCertificate);
            break;
        case ClientAuth::VerifyIfGiven:
        case ClientAuth::RequireAndVerify:
            mode = SSL_VERIFY_PEER;
            if (tls.clientAuth == ClientAuth::RequireAndVerify)
                mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
            // With no callback OpenSSL's own verdict holds, so a certificate that fails
            // verification ends the handshake even where giving one is optional.
            SSL_CTX_set_verify(c, mode, nullptr);
            // Without a CA file of its own, the server checks clients against the system's default
            // authorities and sends no list of issuers.
            if (tls.clientCaFile.empty()) {
                SSL_CTX_set_default_verify_paths(c);
                break;
            }
            if (SSL_CTX_load_verify_locations(c, tls.clientCaFile.c_str(), nullptr) != 1)
                return fail("client_ca_file", tls.clientCaFile + ": " + opensslError());
            // Names the acceptable issuers to the client, as most clients expect.
            if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(tls.clientCaFile.c_str()))
                SSL_CTX_set_client_CA_list(c, names);
            break;
    }
    // The error queue belongs to the thread, and SSL_get_error looks at it; leftovers from the
    // steps above could make a later TLS call on this thread look failed.
    ERR_clear_error();
    return ctx;
}

}  // namespace

// Starts from a cleared result, and on false out may be partly filled, so use it only after true.
// An empty file is valid and gives no TLS, no users and no extra headers.
bool loadWebConfig(const std::string& path, WebConfig& out, std::string& error) {
    out = WebConfig{};
    out.files.push_back(path);
    // Needed because Fields::fail writes only into an empty string; an old text left here would
    // hide the new cause.
    error.clear();
    YAML::Node root;
    try {
        // BadFile derives from YAML::Exception, so its handler must come first for an unreadable
        // file to be told apart from bad syntax.
        root = YAML::LoadFile(path);
    } catch (const YAML::BadFile&) {
        error = std::string("cannot read it: ") + std::strerror(errno);
        return false;
    } catch (const YAML::Exception& e) {
        error = "not YAML: line " + std::to_string(e.mark.line + 1) + ": " + e.msg;
        return false;
    }
    // A bare "web.yml" has no parent path, and "." stands in for it; otherwise joining with "/"
    // would turn a relative name into one at the root.
    const std::string folder = std::filesystem::path(path).parent_path().empty()
                                   ? std::string(".")
                                   : std::filesystem::path(path).parent_path().string();
    bool hasTls = false;
    TlsSettings tls;
    Fields fields("", error);
    fields.add("tls_server_config", [&](const YAML::Node& n, const std::string& f) {
        // An empty section is no TLS, as with the other exporters.
        if (n.IsNull() || (n.IsMap() && n.size() == 0)) return true;
        // Tells a section with content apart from a missing or empty one. The settings alone do
        // not show it, since TlsSettings has defaults either way.
        hasTls = true;
        return readTls(n, f, folder, tls, error);
    });
    fields.add("http_server_config",
               [&](const YAML::Node& n, const std::string&) { return readHttp(n, out, error); });
    fields.add("basic_auth_users", [&](const YAML::Node& n, const std::string&) {
        return readUsers(n, out.users, error);
    });
    try {
        // Walking the nodes can throw as well, so exceptions are caught here too and become an
        // error text with the line.
        if (!fields.read(root)) return false;
    } catch (const YAML::Exception& e) {
        error = "line " + std::to_string(e.mark.line + 1) + ": " + e.msg;
        return false;
    }
    // Success without TLS: out.tls stays null.
    if (!hasTls) return true;
    // Listed before the context is built, so out.files names the certificate files even when
    // OpenSSL refuses one of them.
    out.files.push_back(tls.certFile);
    out.files.push_back(tls.keyFile);
    if (!tls.clientCaFile.empty()) out.files.push_back(tls.clientCaFile);
    out.tls = makeServerContext(tls, error);
    return out.tls != nullptr;
}

}  // namespace kerrova
