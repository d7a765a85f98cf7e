/*
 * Keeps one probe's samples in a circular store and thins them for drawing. push appends until the
 * capacity is reached and then replaces the oldest, while operator[] hides the wrap, so that
 * envelope can walk from oldest to newest. envelope gets each value from sampleValue, gathers a
 * time slot's extremes in a Slot and flushes them when it moves to another slot or meets a missing
 * value.
 */
#include "document/SampleRing.h"

#include <algorithm>

namespace kerrova {

namespace {

// The probe's own conversion, without rounding to whole degrees.
double displayTemperature(int fahrenheit, bool celsius) {
    return celsius ? (5.0 * fahrenheit - 156.0) / 9.0 : fahrenheit;
}

int16_t field(const ReadingSample& sample, Quantity quantity) {
    switch (quantity) {
        case Quantity::Voltage:
            return sample.voltage;
        case Quantity::Frequency:
            return sample.frequency;
        case Quantity::Internal:
            return sample.internal;
        case Quantity::External:
            return sample.external;
    }
    return ReadingSample::kMissing;
}

// Collects the lowest and highest point of one time slot.
struct Slot {
    bool used = false;
    PlotPoint low{}, high{};

    void add(const PlotPoint& p) {
        if (!used || p.value < low.value) low = p;
        if (!used || p.value > high.value) high = p;
        used = true;
    }
    // Writes the extremes in time order, and just one point when both have the same time and
    // value. The pending gap goes to the first point alone and is then spent.
    void flush(std::vector<PlotPoint>& out, bool& gapPending) {
        if (!used) return;
        PlotPoint first = low.timeMs <= high.timeMs ? low : high;
        PlotPoint second = low.timeMs <= high.timeMs ? high : low;
        first.gap = gapPending;
        second.gap = false;
        gapPending = false;
        out.push_back(first);
        if (second.timeMs != first.timeMs || second.value != first.value) out.push_back(second);
        used = false;
    }
};

}  // namespace

bool sampleValue(const ReadingSample& sample, Quantity quantity, bool celsius, double& value) {
    const int16_t raw = field(sample, quantity);
    if (raw == ReadingSample::kMissing) return false;
    switch (quantity) {
        case Quantity::Voltage:
        case Quantity::Frequency:
            value = raw / 10.0;
            break;
        case Quantity::Internal:
        case Quantity::External:
            value = displayTemperature(raw, celsius);
            break;
    }
    return true;
}

SampleRing::SampleRing(size_t capacity) : capacity_(std::max<size_t>(1, capacity)) {}

void SampleRing::push(const ReadingSample& sample) {
    // Grows with the samples held (a probe followed a minute holds a minute's worth,
    // not a day's), doubling but never past the capacity.
    if (samples_.size() == samples_.capacity() && samples_.capacity() < capacity_)
        samples_.reserve(
            std::min(capacity_, std::max<size_t>(kFirstBlock, 2 * samples_.capacity())));
    if (samples_.size() < capacity_) {
        samples_.push_back(sample);
        ++size_;
        return;
    }
    // With capacity 3 and A, B, C stored, D replaces A and first_ becomes 1, so reading starts at
    // B and ends at D.
    samples_[first_] = sample;
    first_ = (first_ + 1) % capacity_;
}

void SampleRing::clear() {
    samples_.clear();
    samples_.shrink_to_fit();
    first_ = 0;
    size_ = 0;
}

const ReadingSample& SampleRing::operator[](size_t i) const {
    // Needs at least one sample, or the remainder divides by zero. While the store fills, first_
    // is 0 and i is the plain index.
    return samples_[(first_ + i) % samples_.size()];
}

std::vector<PlotPoint> SampleRing::envelope(Quantity quantity, bool celsius,
                                            size_t slotCount) const {
    std::vector<PlotPoint> out;
    if (size_ == 0 || slotCount == 0) return out;
    const int64_t start = (*this)[0].timeMs;
    // The 1 added keeps the newest sample in the last slot: times 0 to 99 with 10 slots give 99 *
    // 10 / 100 = 9, where a span of 99 would give 10.
    const int64_t span = std::max<int64_t>(1, back().timeMs - start + 1);
    out.reserve(std::min(2 * slotCount, size_));

    Slot slot;
    size_t slotIndex = 0;
    bool gapPending = false;
    for (size_t i = 0; i < size_; ++i) {
        const ReadingSample& s = (*this)[i];
        // A computer's clock can be set back, so a time outside the first and last sample's is
        // held within the span.
        const int64_t offset = std::clamp<int64_t>(s.timeMs - start, 0, span - 1);
        const size_t index = static_cast<size_t>(offset * static_cast<int64_t>(slotCount) / span);
        if (index != slotIndex) {
            slot.flush(out, gapPending);
            slotIndex = index;
        }
        double value = 0;
        if (!sampleValue(s, quantity, celsius, value)) {
            slot.flush(out, gapPending);
            // A gap before the first point has no line to end, so it is not marked.
            gapPending = !out.empty();
            continue;
        }
        slot.add({s.timeMs, value, false});
    }
    slot.flush(out, gapPending);
    return out;
}

}  // namespace kerrova
