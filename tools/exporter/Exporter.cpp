/*
 * Answers the exporter's pages as ready-made replies: a probe scrape, the exporter's own metrics
 * and an index for people. A scrape passes its checks first, then borrows a shared target from
 * targetNamed, runs outside the lock and hands the target back through letGo. The known targets,
 * the use list, the forgotten targets still in use and the kept event counts change under one
 * mutex, while the totals are atomics. Whoever drops the last reference to a forgotten target
 * saves its event counts first, and lets it close after the mutex is released.
 */
#include "Exporter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "MetricsText.h"
#include "devices/DeviceArgument.h"

namespace kerrova {

namespace {

// An error text may quote the request: its control bytes, backslashes and bytes
// outside ASCII are written as \xNN, so that no raw input reaches the body.
std::string escapedText(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        // The backslash is escaped too, so that a \x in the output can only come from here: a line
        // feed becomes \x0a and a backslash \x5c.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// The line feed is added after the escaping, so it is the one raw control byte in the body.
HttpReply plain(int status, const std::string& text) {
    HttpReply reply;
    reply.status = status;
    reply.body = escapedText(text) + "\n";
    return reply;
}

std::string htmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The single quote is left alone, so attribute values built from this must stand in double
        // quotes, as index() writes them.
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Percent-encoding for a query value: everything but the unreserved characters.
std::string queryEscaped(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // For example serial:/dev/x becomes serial%3A%2Fdev%2Fx, which HttpRequest::queryValue
        // turns back into the same text.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace

// A cap of 0 is raised to 1: with 0, the first targetNamed would ask forgetOldest for the back of
// an empty list.
Exporter::Exporter(AllowedTargets allowed, bool countEventsByDefault, size_t maxTargets)
    : allowed_(std::move(allowed)),
      countEventsByDefault_(countEventsByDefault),
      maxTargets_(std::max<size_t>(maxTargets, 1)) {}

Exporter::Clock::time_point Exporter::deadlineFor(const std::string& scrapeTimeout,
                                                  Clock::time_point now) {
    char* end = nullptr;
    double seconds = std::strtod(scrapeTimeout.c_str(), &end);
    // The whole text must be one finite positive number: "5s" stops at the s and gives the default
    // of 10 seconds.
    if (scrapeTimeout.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0)
        seconds = kDefaultScrapeTimeoutSeconds;
    seconds = std::min(seconds, kMaxScrapeTimeoutSeconds);
    // The margin grows with the time-out up to its cap: 2 seconds leave 1.8, 10 leave 9.5.
    const double budget = seconds - std::min(kMaxReplyMarginSeconds, seconds / 10);
    return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget));
}

std::shared_ptr<ProbeTarget> Exporter::targetNamed(const std::string& name) {
    std::shared_ptr<ProbeTarget> forgotten;  // closed after the lock is let go
    std::lock_guard lock(mutex_);
    auto known = targets_.find(name);
    if (known != targets_.end()) {
        // splice moves the node without invalidating the iterator kept in the map, so
        // KnownTarget::use needs no update.
        uses_.splice(uses_.begin(), uses_, known->second.use);
        return known->second.target;
    }
    if (targets_.size() >= maxTargets_) forgotten = forgetOldest();
    std::shared_ptr<ProbeTarget> target;
    if (auto inUse = forgottenInUse_.find(name); inUse != forgottenInUse_.end()) {
        // Null when the last scrape has let the target go; a new one is then made below. The entry
        // goes either way, as the name is about to be known again.
        target = inUse->second.lock();
        forgottenInUse_.erase(inUse);
    }
    if (!target) {
        std::string error;
        target = std::make_shared<ProbeTarget>(parseDeviceArgument(name, error));
        if (auto kept = keptEvents_.find(name); kept != keptEvents_.end()) {
            // Counts are carried on only while fresh. Too old or taken over, they leave the map
            // here.
            if (Clock::now() - kept->second.since < kKeepEventCountsFor)
                target->continueEvents(std::move(kept->second.counted));
            keptEvents_.erase(kept);
        }
    }
    uses_.push_front(name);
    // The name must be in the list first, as the map entry points at its node.
    targets_.emplace(name, KnownTarget{target, uses_.begin()});
    return target;
}

std::shared_ptr<ProbeTarget> Exporter::forgetOldest() {
    auto oldest = targets_.find(uses_.back());
    // Copied, because erasing the map entry destroys its key.
    const std::string name = oldest->first;
    std::shared_ptr<ProbeTarget> target = std::move(oldest->second.target);
    targets_.erase(oldest);
    uses_.pop_back();
    // The map's own reference was moved into target, so a count above 1 means that a scrape holds
    // another.
    if (target.use_count() > 1) {
        // The last scrape to let it go keeps its counts and closes its link.
        forgottenInUse_[name] = target;
        return nullptr;
    }
    keepEvents(name, *target);
    return target;
}

void Exporter::letGo(const std::string& name, std::shared_ptr<ProbeTarget> target) {
    std::shared_ptr<ProbeTarget> last;  // closed after the lock is let go
    std::lock_guard lock(mutex_);
    auto known = targets_.find(name);
    // This is the end of the target only if the map no longer holds this very object and no other
    // scrape does. A target that is still known just loses one reference.
    if ((known == targets_.end() || known->second.target != target) && target.use_count() == 1) {
        forgottenInUse_.erase(name);
        keepEvents(name, *target);
        last = std::move(target);
    }
    // A parameter outlives the lock guard, so without this its reference would go outside mutex_,
    // and another thread could read a use count that is one too high.
    target.reset();
}

void Exporter::keepEvents(const std::string& name, ProbeTarget& target) {
    std::optional<EventCounter> counted = target.countedEvents();
    if (!counted) return;
    const auto now = Clock::now();
    // Stale counts go first; if the map is still full, the oldest entry makes room, which keeps it
    // within maxTargets_.
    std::erase_if(keptEvents_,
                  [&](const auto& kept) { return now - kept.second.since >= kKeepEventCountsFor; });
    if (keptEvents_.size() >= maxTargets_)
        keptEvents_.erase(std::min_element(
            keptEvents_.begin(), keptEvents_.end(),
            [](const auto& a, const auto& b) { return a.second.since < b.second.since; }));
    keptEvents_.insert_or_assign(name, KeptEvents{std::move(*counted), now});
}

size_t Exporter::targetCount() const {
    std::lock_guard lock(mutex_);
    return targets_.size();
}

bool Exporter::knowsTarget(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return targets_.count(name) != 0;
}

HttpReply Exporter::probe(const std::string& target, const std::string& scrapeTimeout,
                          const std::string& events) {
    // Taken before anything else, so that waiting for the mutex is also charged to the scrape.
    const auto deadline = deadlineFor(scrapeTimeout, Clock::now());
    std::string name, error;
    if (target.empty()) return plain(400, "the target parameter is missing");
    // The canonical name, not the query's text, is checked against the allowed targets and used as
    // the key from here on.
    if (!canonicalTarget(target, name, error)) return plain(400, error);
    if (!allowed_.allows(name)) {
        ++refused_;
        return plain(403, "target not allowed: " + name);
    }
    if (!events.empty() && events != "0" && events != "1")
        return plain(400, "events must be 0 or 1");
    const bool countEvents = events.empty() ? countEventsByDefault_ : events == "1";

    std::shared_ptr<ProbeTarget> scraped = targetNamed(name);
    ProbeSnapshot snapshot = scraped->scrape(deadline, countEvents);
    // Moved, not copied: a reference left here would keep letGo from ever seeing a use count of 1.
    letGo(name, std::move(scraped));
    ++scrapes_;
    // A scrape that finds the probe down still answers 200 with the snapshot's text, and adds to
    // both totals.
    if (!snapshot.up) ++failures_;
    HttpReply reply;
    reply.contentType = MetricsText::kContentType;
    reply.body = snapshot.metricsText();
    return reply;
}

HttpReply Exporter::metrics() const {
    const size_t known = targetCount();
    MetricsText out;
    out.family("kerrova_exporter_scrapes_total", "counter", "Probe scrapes answered.");
    // The totals are read one by one without the mutex, so a scrape that ends meanwhile may show
    // in one and not yet in another.
    out.sample("kerrova_exporter_scrapes_total", static_cast<double>(scrapes_.load()));
    out.family("kerrova_exporter_scrape_failures_total", "counter",
               "Probe scrapes answered with kerrova_up 0.");
    out.sample("kerrova_exporter_scrape_failures_total", static_cast<double>(failures_.load()));
    out.family("kerrova_exporter_refused_targets_total", "counter",
               "Scrapes refused because the target is not allowed.");
    out.sample("kerrova_exporter_refused_targets_total", static_cast<double>(refused_.load()));
    out.family("kerrova_exporter_targets", "gauge",
               "Probes known: scraped lately, at most " + std::to_string(maxTargets_) + ".");
    out.sample("kerrova_exporter_targets", static_cast<double>(known));
    HttpReply reply;
    reply.contentType = MetricsText::kContentType;
    reply.body = out.text();
    return reply;
}

HttpReply Exporter::index(const std::string& telemetryPath) const {
    std::string html =
        "<!DOCTYPE html>\n<html><head><title>Kerrova exporter</title></head><body>\n"
        "<h1>Kerrova exporter</h1>\n"
        "<p><a href=\"" +
        htmlEscaped(telemetryPath) +
        "\">The exporter's own metrics</a></p>\n"
        "<p>Scrape a probe with <code>/probe?target=HOST[:PORT]</code>, "
        "<code>usb</code> or <code>serial:PATH</code>.</p>\n<ul>\n";
    for (const std::string& name : allowed_.listed()) {
        const std::string link = "/probe?target=" + queryEscaped(name);
        // The link is escaped for both layers, as a query value and then as an attribute; the
        // visible name needs the HTML step alone.
        html += "<li><a href=\"" + htmlEscaped(link) + "\">" + htmlEscaped(name) + "</a></li>\n";
    }
    html += "</ul>\n</body></html>\n";
    HttpReply reply;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = html;
    return reply;
}

}  // namespace kerrova
