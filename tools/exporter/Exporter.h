#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "AllowedTargets.h"
#include "ProbeTarget.h"

namespace kerrova {

// An answer to one HTTP request, before it goes on the wire.
struct HttpReply {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
};

// The exporter's pages, apart from the HTTP server that carries them: /probe for
// one probe, /metrics for the exporter itself, / for people. Safe to call from
// many threads at once; scrapes of different probes run in parallel.
class Exporter {
  public:
    using Clock = std::chrono::steady_clock;

    // Prometheus's own default, for a scrape that does not say its time-out.
    static constexpr double kDefaultScrapeTimeoutSeconds = 10;
    // The most probes kept known at once, unless told otherwise; past it the one
    // scraped longest ago is forgotten and its link closed (a scrape of it still
    // running ends first, and stays the probe's only link until then). A site with
    // more probes than the cap pays a new link at every scrape.
    static constexpr size_t kMaxTargets = 1024;
    // How long the event counts of a forgotten probe are kept for a new link to the
    // same probe to go on from: longer than any usual scrape interval, so that a
    // site over the cap sees no counter reset.
    static constexpr std::chrono::minutes kKeepEventCountsFor{10};
    // Time kept back from the scrape's time-out for the answer to travel: a
    // tenth of it, at most this much.
    static constexpr double kMaxReplyMarginSeconds = 0.5;
    // The longest scrape time-out taken from the header; a larger one is cut to
    // this before it becomes a clock duration, which it would overflow.
    static constexpr double kMaxScrapeTimeoutSeconds = 3600;

    Exporter(AllowedTargets allowed, bool countEventsByDefault, size_t maxTargets = kMaxTargets);

    size_t maxTargets() const { return maxTargets_; }

    // target: the query's target; scrapeTimeout: the X-Prometheus-Scrape-Timeout-Seconds
    // header (empty when absent); events: the query's events parameter (empty when
    // absent, then the default).
    HttpReply probe(const std::string& target, const std::string& scrapeTimeout,
                    const std::string& events);
    HttpReply metrics() const;
    // telemetryPath: where the exporter's own metrics are served.
    HttpReply index(const std::string& telemetryPath = "/metrics") const;

    // When a scrape that began now must have its answer ready.
    static Clock::time_point deadlineFor(const std::string& scrapeTimeout, Clock::time_point now);

    // How many probes are known now.
    size_t targetCount() const;
    // Whether this probe (by its canonical name) is known now.
    bool knowsTarget(const std::string& name) const;

  private:
    // The probe of that name, made known (and the most recently used) if it is not.
    // Every copy of a target is taken and let go (letGo) under mutex_, so that a
    // target's use count there tells whether a scrape still uses it.
    std::shared_ptr<ProbeTarget> targetNamed(const std::string& name);
    void letGo(const std::string& name, std::shared_ptr<ProbeTarget> target);
    // Forgets the least recently used probe; gives it back for closing outside the
    // lock when no scrape uses it. With mutex_ held.
    std::shared_ptr<ProbeTarget> forgetOldest();
    // Keeps a forgotten probe's event counts, if it had any. With mutex_ held.
    void keepEvents(const std::string& name, ProbeTarget& target);

    struct KnownTarget {
        std::shared_ptr<ProbeTarget> target;
        std::list<std::string>::iterator use;
    };

    const AllowedTargets allowed_;
    const bool countEventsByDefault_;
    const size_t maxTargets_;
    mutable std::mutex mutex_;
    std::map<std::string, KnownTarget> targets_;
    // The known probes' names, most recently used first.
    std::list<std::string> uses_;
    // Forgotten probes that a scrape still uses: a new scrape of one takes it back
    // rather than opening a second link to the probe.
    std::map<std::string, std::weak_ptr<ProbeTarget>> forgottenInUse_;
    struct KeptEvents {
        EventCounter counted;
        Clock::time_point since;
    };
    std::map<std::string, KeptEvents> keptEvents_;
    std::atomic<uint64_t> scrapes_{0};
    std::atomic<uint64_t> failures_{0};
    std::atomic<uint64_t> refused_{0};
};

}  // namespace kerrova
