/*
 * Checks an HTTP Basic header against a table of bcrypt hashes while running bcrypt as seldom as
 * it can. The header is decoded, a digest of user, password and stored hash is looked up among
 * passed and running checks, and bcrypt runs only when neither has an answer. One mutex guards the
 * maps and the queue, and it is not held during bcrypt or while waiting for another caller's
 * result. A caller told to check must reach finish, because others with the same digest block
 * until it does.
 */
#include "BasicAuth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <strings.h>

#include <cstring>
#include <memory>

namespace kerrova {

namespace {

// Checked in place of a user that does not exist, so that an unknown name costs
// as long as a wrong password and the answer's time does not tell names apart.
constexpr const char* kNobodysHash = "$2y$10$f58XFFN16Kcc0J3XQd5kV.X3fnpL.sf.iFvTiQTPZnhCNCCK2qLGe";

// "Basic " and the base64 of "user:password"; false for anything else.
bool decodeBasic(const char* header, std::string& user, std::string& password) {
    if (header == nullptr || strncasecmp(header, "Basic ", 6) != 0) return false;
    std::string encoded = header + 6;
    while (!encoded.empty() && encoded.front() == ' ') encoded.erase(0, 1);
    while (!encoded.empty() && encoded.back() == ' ') encoded.pop_back();
    if (encoded.empty() || encoded.size() % 4 != 0 || encoded.size() > 4096) return false;
    std::string decoded(encoded.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                  reinterpret_cast<const unsigned char*>(encoded.data()),
                                  static_cast<int>(encoded.size()));
    // EVP_DecodeBlock counts the padding as zero bytes; more than two "=" is no
    // base64 (and would count below zero).
    const size_t last = encoded.find_last_not_of('=');
    if (n < 0 || last == std::string::npos || encoded.size() - last - 1 > 2) return false;
    // For example, "YTpiYw==" decodes to n = 6 bytes, of which 2 are padding, leaving the 4 bytes
    // of "a:bc".
    const size_t padding = encoded.size() - last - 1;
    decoded.resize(static_cast<size_t>(n) - padding);
    // The first colon separates, so a password may contain colons and a user name cannot: "a:b:c"
    // is user "a" with password "b:c".
    const auto colon = decoded.find(':');
    if (colon == std::string::npos) return false;
    user = decoded.substr(0, colon);
    password = decoded.substr(colon + 1);
    return true;
}

}  // namespace

bool bcryptMatches(const std::string& password, const std::string& hash) {
    // The length test comes first because the following ones index the string. The prefix test
    // keeps crypt_r to bcrypt, as it would accept other hash formats too.
    if (hash.size() < 7 || hash[0] != '$' || hash[1] != '2' ||
        std::strchr("aby", hash[2]) == nullptr || hash[3] != '$')
        return false;
    // Value-initialised, since crypt_r expects a cleared structure on first use, and on the heap
    // because the structure is large.
    auto data = std::make_unique<crypt_data>();
    const char* hashed = crypt_r(password.c_str(), hash.c_str(), data.get());
    if (hashed == nullptr || hashed[0] == '*') return false;
    const size_t length = std::strlen(hashed);
    // hashed points into data, so the comparison has to be done before the structure is wiped.
    const bool same = length == hash.size() && CRYPTO_memcmp(hashed, hash.data(), length) == 0;
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return same;
}

bool BasicAuth::allows(const std::map<std::string, std::string>& users, const char* authorization) {
    std::string user, password;
    if (!decodeBasic(authorization, user, password)) return false;
    auto known = users.find(user);
    const std::string& hash = known != users.end() ? known->second : std::string(kNobodysHash);

    Digest digest{};
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    unsigned int size = 0;
    // The zero bytes keep the parts apart: without them user "ab" with password "c" would feed the
    // same bytes as "a" with "bc". Including the hash gives a changed password a new digest, so
    // older results no longer apply.
    const bool digested =
        sha != nullptr && EVP_DigestInit_ex(sha, EVP_sha256(), nullptr) == 1 &&
        EVP_DigestUpdate(sha, user.data(), user.size()) == 1 && EVP_DigestUpdate(sha, "", 1) == 1 &&
        EVP_DigestUpdate(sha, password.data(), password.size()) == 1 &&
        EVP_DigestUpdate(sha, "", 1) == 1 && EVP_DigestUpdate(sha, hash.data(), hash.size()) == 1 &&
        EVP_DigestFinal_ex(sha, digest.data(), &size) == 1;
    EVP_MD_CTX_free(sha);

    const auto now = now_();
    // Without a digest there is no key to remember or share the result under, so bcrypt runs
    // directly.
    if (!digested) {
        const bool matches = bcryptMatches(password, hash) && known != users.end();
        OPENSSL_cleanse(password.data(), password.size());
        return matches;
    }
    if (std::optional<bool> earlier = earlierResult(digest, now)) {
        OPENSSL_cleanse(password.data(), password.size());
        return *earlier && known != users.end();
    }
    ++hashesComputed_;
    const bool matches = bcryptMatches(password, hash) && known != users.end();
    OPENSSL_cleanse(password.data(), password.size());
    finish(digest, matches, now);
    return matches;
}

std::optional<bool> BasicAuth::earlierResult(const Digest& digest, Clock::time_point now) {
    std::shared_future<bool> running;
    {
        std::lock_guard lock(mutex_);
        auto found = passed_.find(digest);
        if (found != passed_.end() && now - found->second < kRememberFor) return true;
        auto under = running_.find(digest);
        // The future is registered under the same lock as the lookup, so of several callers
        // arriving together exactly one is told to check.
        if (under == running_.end()) {
            std::promise<bool> result;
            running_.emplace(digest, result.get_future().share());
            promises_.emplace(digest, std::move(result));
            return std::nullopt;
        }
        running = under->second;
    }
    // Waits with the mutex released; finish needs it to deliver the result, so holding it here
    // would deadlock.
    return running.get();
}

void BasicAuth::finish(const Digest& digest, bool passed, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (auto promise = promises_.find(digest); promise != promises_.end()) {
        // Waiters hold their own copies of the shared future, so erasing both map entries does not
        // take the result from them.
        promise->second.set_value(passed);
        promises_.erase(promise);
    }
    running_.erase(digest);
    if (!passed) return;
    // Out of date or past the count: the oldest go first.
    while (!order_.empty() &&
           (now - order_.front().second >= kRememberFor || passed_.size() >= kMaxRemembered)) {
        // The entry leaves the map only if its time matches the queue's; a newer pass of the same
        // digest is kept.
        auto entry = passed_.find(order_.front().first);
        if (entry != passed_.end() && entry->second == order_.front().second) passed_.erase(entry);
        order_.pop_front();
    }
    passed_[digest] = now;
    order_.emplace_back(digest, now);
}

// Includes passes that are out of date but not yet removed, as removal happens only when another
// check passes.
size_t BasicAuth::remembered() const {
    std::lock_guard lock(mutex_);
    return passed_.size();
}

}  // namespace kerrova
