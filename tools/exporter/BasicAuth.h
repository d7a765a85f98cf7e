#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kerrova {

// Checks HTTP basic credentials against users with bcrypt hashes. bcrypt is slow on
// purpose (tens of milliseconds a check), so a check that passed is remembered for
// a while: a scraper sending the same credentials thousands of times pays it once.
// What is remembered is a digest of user, password and hash, never the password;
// a failed check is never remembered, so guessing pays bcrypt's cost every time.
// Checks of the same credentials that come while one runs wait for its result
// rather than each running bcrypt: a scraper's first burst pays it once too.
class BasicAuth {
  public:
    using Clock = std::chrono::steady_clock;

    // Bounded in count and in time: a changed hash or an old password stops passing
    // at the latest this long after it went out of the file.
    static constexpr size_t kMaxRemembered = 1024;
    static constexpr std::chrono::minutes kRememberFor{5};

    // now: the clock the remembered checks age by (another one in tests).
    explicit BasicAuth(std::function<Clock::time_point()> now = Clock::now)
        : now_(std::move(now)) {}

    // Whether `authorization` (the request's Authorization header, null when absent)
    // names one of `users` with its password.
    bool allows(const std::map<std::string, std::string>& users, const char* authorization);

    // How many passed checks are remembered now.
    size_t remembered() const;
    // How many times bcrypt has run.
    uint64_t hashesComputed() const { return hashesComputed_.load(); }

  private:
    using Digest = std::array<uint8_t, 32>;

    // Passed lately, or the result of the same check already under way; nullopt
    // when this caller is to check (and then must call finish).
    std::optional<bool> earlierResult(const Digest& digest, Clock::time_point now);
    void finish(const Digest& digest, bool passed, Clock::time_point now);

    const std::function<Clock::time_point()> now_;
    std::atomic<uint64_t> hashesComputed_{0};
    mutable std::mutex mutex_;
    std::map<Digest, Clock::time_point> passed_;              // digest to when it was checked
    std::map<Digest, std::shared_future<bool>> running_;      // checks under way
    std::map<Digest, std::promise<bool>> promises_;           // their results, to come
    std::deque<std::pair<Digest, Clock::time_point>> order_;  // oldest first
};

// Whether `password` matches the bcrypt `hash` ($2a$, $2b$ or $2y$), in constant
// time once hashed.
bool bcryptMatches(const std::string& password, const std::string& hash);

}  // namespace kerrova
