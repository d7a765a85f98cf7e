#include <gtest/gtest.h>

#include <crypt.h>

#include <atomic>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "BasicAuth.h"
#include "TlsTestSupport.h"
#include "WebConfig.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// Files of the shared web configuration format: each is taken or refused as
// promtool check web-config does, and a refusal names the field at fault.
TEST(WebConfig, TakesWhatPromtoolTakesAndNamesTheFieldOfWhatItRefuses) {
    TlsFiles tls;
    const std::string hash = bcryptHash("secret");
    const std::string certs = "  cert_file: server.pem\n  key_file: server.key\n";
    struct Case {
        std::string yaml;
        const char* refusedField;  // nullptr: taken
        bool promtoolAgrees = true;
    };
    const Case cases[] = {
        {"", nullptr},
        {"tls_server_config: {}\n", nullptr},
        {"tls_server_config:\n" + certs +
             "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.pem\n"
             "  min_version: TLS12\n  max_version: TLS13\n"
             "  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256]\n"
             "  curve_preferences: [X25519, CurveP256]\n  prefer_server_cipher_suites: true\n"
             "http_server_config:\n  http2: false\n  headers:\n    X-Frame-Options: deny\n"
             "    Strict-Transport-Security: max-age=31536000\n"
             "basic_auth_users:\n  alice: " +
             hash + "\n",
         nullptr},
        {"basic_auth_users:\n  alice: " + hash + "\n", nullptr},
        {"tls_server_config:\n  cert_file: server.pem\n", "tls_server_config"},
        {"tls_server_config:\n" + certs + "  client_auth_type: Sometimes\n",
         "tls_server_config.client_auth_type"},
        {"tls_server_config:\n" + certs + "  min_version: TLS14\n",
         "tls_server_config.min_version"},
        {"tls_server_config:\n" + certs + "  cipher_suites: [FAST]\n",
         "tls_server_config.cipher_suites"},
        {"tls_server_config:\n" + certs + "  client_ca_file: ca.pem\n",
         "tls_server_config.client_ca_file"},
        {"tls_server_config:\n" + certs + "  client_allowed_sans: [x]\n",
         "tls_server_config.client_allowed_sans"},
        {"tls_server_config:\n  cert_file: missing.pem\n  key_file: server.key\n",
         "tls_server_config.cert_file"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: client.key\n",
         "tls_server_config.key_file"},
        {"basic_auth_users:\n  alice: secret\n", "basic_auth_users.alice"},
        {"basic_auth_users:\n  alice: $2y$03$" + hash.substr(7) + "\n", "basic_auth_users.alice"},
        {"http_server_config:\n  headers:\n    X-Powered-By: us\n",
         "http_server_config.headers.X-Powered-By"},
        {"http_server_config:\n  headers:\n    X-Frame-Options: allow\n",
         "http_server_config.headers.X-Frame-Options"},
        // A line break in a header value would let the file write headers of its own.
        {"http_server_config:\n  headers:\n    Content-Security-Policy: \"a\\r\\nSet-Cookie: x\"\n",
         "http_server_config.headers.Content-Security-Policy", false},
        {"listen: 1\n", "listen"},
        {"- a\n", "the file"},
    };
    const std::string promtool = findOnPath("promtool");
    for (const Case& c : cases) {
        const std::string path = tls.file("web.yml");
        writeFile(path, c.yaml);
        WebConfig config;
        std::string error;
        const bool taken = loadWebConfig(path, config, error);
        EXPECT_EQ(taken, c.refusedField == nullptr) << c.yaml << error;
        if (c.refusedField != nullptr) {
            EXPECT_EQ(error.rfind(std::string(c.refusedField) + ":", 0), 0u) << c.yaml << error;
        }
        if (!promtool.empty() && c.promtoolAgrees) {
            CommandResult r = runCommand(promtool + " check web-config " + path);
            EXPECT_EQ(r.exitCode == 0, taken) << c.yaml << r.out << r.err;
        }
    }
}

// The packaged example: as installed it asks for nothing; with its lines uncommented
// and its file names and hash filled in, both promtool and the exporter take it.
TEST(WebConfig, PackagedExampleChangesNothingAsInstalledAndLoadsOnceFilledIn) {
    const std::string example =
        readFile(std::string(KERROVA_SOURCE_DIR) + "/packaging/web-config.yml");
    TlsFiles tls;
    const std::string installed = tls.file("installed.yml");
    writeFile(installed, example);
    WebConfig config;
    std::string error;
    ASSERT_TRUE(loadWebConfig(installed, config, error)) << error;
    EXPECT_EQ(config.tls, nullptr);
    EXPECT_TRUE(config.users.empty());
    EXPECT_TRUE(config.headers.empty());

    // Uncommented: every line that starts with "#" and then no space or two (the
    // example's own comments are "# " and text).
    std::string filled;
    std::stringstream lines(example);
    for (std::string line; std::getline(lines, line);)
        filled +=
            (line.size() > 1 && line[0] == '#' && (line[1] != ' ' || line.rfind("#  ", 0) == 0)
                 ? line.substr(1)
                 : line) +
            "\n";
    auto put = [&](const std::string& from, const std::string& to) {
        const auto at = filled.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        filled.replace(at, from.size(), to);
    };
    put("/etc/kerrova/tls/exporter.crt", tls.pem("server"));
    put("/etc/kerrova/tls/exporter.key", tls.key("server"));
    put("/etc/kerrova/tls/clients-ca.crt", tls.pem("ca"));
    const std::string hash = bcryptHash("secret");
    put(filled.substr(
            filled.find("$2y$10$REPLACE"),
            filled.find('\n', filled.find("$2y$10$REPLACE")) - filled.find("$2y$10$REPLACE")),
        hash);
    const std::string path = tls.file("filled.yml");
    writeFile(path, filled);
    ASSERT_TRUE(loadWebConfig(path, config, error)) << error << filled;
    EXPECT_NE(config.tls, nullptr);
    EXPECT_EQ(config.users.at("prometheus"), hash);
    EXPECT_EQ(config.headers.size(), 2u);
    const std::string promtool = findOnPath("promtool");
    if (promtool.empty()) GTEST_SKIP() << "promtool is not installed (scripts/install-deps.sh)";
    for (const std::string& file : {installed, path}) {
        CommandResult r = runCommand(promtool + " check web-config " + file);
        std::cout << r.out << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err << filled;
    }
}

TEST(BasicAuth, RemembersOnlyPassedChecksAndAtMostItsCount) {
    const std::map<std::string, std::string> users{{"alice", bcryptHash("secret")},
                                                   {"bob", bcryptHash("other")}};
    BasicAuth auth;
    struct Case {
        std::string header;
        bool allowed;
    };
    const Case cases[] = {
        {basicAuthorization("alice", "secret"), true},
        {basicAuthorization("alice", "secret"), true},  // the remembered pass
        {basicAuthorization("alice", "Secret"), false},
        {basicAuthorization("alice", "secret "), false},
        {basicAuthorization("bob", "secret"), false},
        {basicAuthorization("mallory", "secret"), false},
        {basicAuthorization("", ""), false},
        {"Bearer " + basicAuthorization("alice", "secret").substr(6), false},
        {"Basic !!!!", false},
        {"Basic YWxpY2U=", false},  // "alice" without a colon
        // Padding alone or too much of it: nothing to decode, never a crash.
        {"Basic ====", false},
        {"Basic YQ===", false},
        {"Basic ========", false},
        {"basic " + basicAuthorization("alice", "secret").substr(6), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(auth.allows(users, c.header.c_str()), c.allowed) << c.header;
    EXPECT_FALSE(auth.allows(users, nullptr));
    // Wrong passwords were checked again each time and left nothing behind.
    EXPECT_EQ(auth.remembered(), 1u);

    // A hash changed in the file no longer takes the old password, remembered or not.
    const std::map<std::string, std::string> changed{{"alice", bcryptHash("new")}};
    EXPECT_FALSE(auth.allows(changed, basicAuthorization("alice", "secret").c_str()));
    EXPECT_TRUE(auth.allows(changed, basicAuthorization("alice", "new").c_str()));

    // Bounded in count: many users passing once each leave at most the cap.
    std::map<std::string, std::string> many;
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    ASSERT_NE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt), nullptr);
    crypt_data data{};
    const std::string cheap = crypt_r("pw", salt, &data);
    for (size_t i = 0; i < BasicAuth::kMaxRemembered + 8; ++i)
        many["u" + std::to_string(i)] = cheap;
    for (const auto& [user, hash] : many)
        ASSERT_TRUE(auth.allows(many, basicAuthorization(user, "pw").c_str())) << user;
    EXPECT_EQ(auth.remembered(), BasicAuth::kMaxRemembered);
}

// A passed check is remembered for its time and no longer: then bcrypt runs again.
TEST(BasicAuth, RemembersAPassedCheckForItsTimeOnly) {
    BasicAuth::Clock::time_point now{};
    BasicAuth auth([&] { return now; });
    const std::map<std::string, std::string> users{{"prometheus", bcryptHash("secret")}};
    const std::string header = basicAuthorization("prometheus", "secret");
    EXPECT_TRUE(auth.allows(users, header.c_str()));
    now += BasicAuth::kRememberFor - std::chrono::seconds(1);
    EXPECT_TRUE(auth.allows(users, header.c_str()));
    EXPECT_EQ(auth.hashesComputed(), 1u);
    now += std::chrono::seconds(1);
    EXPECT_TRUE(auth.allows(users, header.c_str()));
    EXPECT_EQ(auth.hashesComputed(), 2u);
}

// A burst of scrapes with the same credentials, as a scraper's first round sends
// them, runs bcrypt once; different passwords each run it.
TEST(BasicAuth, SameCredentialsAtOnceRunBcryptOnce) {
    const std::map<std::string, std::string> users{{"prometheus", bcryptHash("secret")}};
    auto burst = [&](BasicAuth& auth, auto password) {
        std::atomic<int> allowed{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                if (auth.allows(users, basicAuthorization("prometheus", password(i)).c_str()))
                    ++allowed;
            });
        for (std::thread& t : threads) t.join();
        return allowed.load();
    };
    BasicAuth same;
    EXPECT_EQ(burst(same, [](int) { return std::string("secret"); }), 8);
    EXPECT_EQ(same.hashesComputed(), 1u);
    BasicAuth guesses;
    EXPECT_EQ(burst(guesses, [](int i) { return "guess" + std::to_string(i); }), 0);
    EXPECT_EQ(guesses.hashesComputed(), 8u);
}

}  // namespace
