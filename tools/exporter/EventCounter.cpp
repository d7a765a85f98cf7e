#include "EventCounter.h"

#include <algorithm>
#include <vector>

#include "protocol/EventTexts.h"
#include "protocol/LogFormat.h"

namespace kerrova {

namespace {

constexpr const char* kLogCleared = "LOG HAS BEEN CLEARED";

// The model's event texts, longest first, so that a text that begins another
// ("DIGITAL INPUT 1 LOG" and a value after it) is matched whole.
std::vector<std::string> eventTexts(ProbeModel model) {
    std::vector<std::string> texts;
    for (unsigned code = 0; code <= 0xFF; ++code) {
        const EventText* e =
            model == ProbeModel::Net ? findNetEvent(code) : findOriginalEvent(code);
        if (e != nullptr) texts.emplace_back(e->text);
    }
    std::sort(texts.begin(), texts.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return texts;
}

}  // namespace

std::string EventCounter::eventOf(const std::string& line, ProbeModel model) {
    static const std::vector<std::string> kNet = eventTexts(ProbeModel::Net);
    static const std::vector<std::string> kOriginal = eventTexts(ProbeModel::Original);
    const std::string separator = logtext::kEventSeparator;
    auto at = line.find(separator);
    if (at == std::string::npos) return {};
    const std::string rest = line.substr(at + separator.size());
    for (const std::string& text : model == ProbeModel::Net ? kNet : kOriginal)
        if (rest.compare(0, text.size(), text) == 0 &&
            (rest.size() == text.size() || rest[text.size()] == ' '))
            return text;
    return rest.rfind(logtext::kUnknownEvent, 0) == 0 ? logtext::kUnknownEvent : std::string();
}

void EventCounter::startPass(bool countAtEnd) {
    passPending_ = true;
    inPass_ = true;
    countAtEnd_ = countAtEnd;
    pending_.clear();
    passLast_.clear();
}

void EventCounter::take(const std::string& line, ProbeModel model) {
    const std::string event = eventOf(line, model);
    if (event.empty()) return;
    if (!inPass_) {
        ++totals_[event];
        anchor_ = line;
        return;
    }
    if (!anchor_.empty() && line == anchor_)
        pending_.clear();
    else
        ++pending_[event];
    passLast_ = line;
}

void EventCounter::update(CKerrovaDoc& document, ProbeDevice& device, bool reconnected) {
    // A first read cut short by a reconnection still counts nothing.
    if (!started_ || reconnected) startPass(started_ && !(inPass_ && !countAtEnd_));
    if (!started_) {
        // Every event of the model from 0, so that the first one counted is an increase.
        for (const std::string& text : eventTexts(device.model)) totals_.emplace(text, 0);
        totals_.emplace(logtext::kUnknownEvent, 0);
    }
    started_ = true;
    bool fromStart = false;
    if (passPending_) {
        int32_t value = 0;
        if (device.protocol.StartLogRead(value) != 0) return;
        passPending_ = false;
        fromStart = true;
    }
    document.clearLines();
    const int added = document.readNewEntries(fromStart);
    // Nothing read from the start (the rewind itself failed): start again next time.
    if (fromStart && added == 0 && !document.reachedEndOfLog) passPending_ = true;
    const LineStore& lines = document.lines;
    for (size_t i = 0; i < lines.size(); ++i) take(std::string(lines[i]), device.model);
    if (static_cast<int>(lines.size()) < added) {
        // An original probe's log was cleared under the read: the document drops
        // its lines, and the probe goes on after the clearing.
        ++totals_[kLogCleared];
    } else if (inPass_ && document.reachedEndOfLog) {
        if (countAtEnd_)
            for (const auto& [event, count] : pending_) totals_[event] += count;
        if (!passLast_.empty()) anchor_ = passLast_;
        pending_.clear();
        inPass_ = false;
    }
    document.clearLines();
}

}  // namespace kerrova
