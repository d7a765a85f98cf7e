#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace kerrova {

// Checks HTTP basic credentials against users with bcrypt hashes. bcrypt is slow on
// purpose (tens of milliseconds a check), so a check that passed is remembered for
// a while: a scraper sending the same credentials thousands of times pays it once.
// What is remembered is a digest of user, password and hash, never the password;
// a failed check is never remembered, so guessing pays bcrypt's cost every time.
class BasicAuth {
  public:
    using Clock = std::chrono::steady_clock;

    // Bounded in count and in time: a changed hash or an old password stops passing
    // at the latest this long after it went out of the file.
    static constexpr size_t kMaxRemembered = 1024;
    static constexpr std::chrono::minutes kRememberFor{5};

    // Whether `authorization` (the request's Authorization header, null when absent)
    // names one of `users` with its password.
    bool allows(const std::map<std::string, std::string>& users, const char* authorization);

    // How many passed checks are remembered now.
    size_t remembered() const;

  private:
    using Digest = std::array<uint8_t, 32>;

    bool rememberedPass(const Digest& digest, Clock::time_point now);
    void remember(const Digest& digest, Clock::time_point now);

    mutable std::mutex mutex_;
    std::map<Digest, Clock::time_point> passed_;              // digest to when it was checked
    std::deque<std::pair<Digest, Clock::time_point>> order_;  // oldest first
};

// Whether `password` matches the bcrypt `hash` ($2a$, $2b$ or $2y$), in constant
// time once hashed.
bool bcryptMatches(const std::string& password, const std::string& hash);

}  // namespace kerrova
