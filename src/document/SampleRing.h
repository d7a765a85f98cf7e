#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kerrova {

// One reading of a probe as the chart keeps it: 16 bytes, so that a day of samples
// of many probes stays small.
struct ReadingSample {
    // A field with this value was not read: the probe did not answer (a gap), or it
    // has no external sensor.
    static constexpr int16_t kMissing = INT16_MIN;

    int64_t timeMs = 0;            // the computer's clock, milliseconds since 1970 UTC
    int16_t voltage = kMissing;    // tenths of a volt
    int16_t frequency = kMissing;  // tenths of a hertz
    int16_t internal = kMissing;   // degrees Fahrenheit
    int16_t external = kMissing;   // degrees Fahrenheit

    bool answered() const { return voltage != kMissing; }
    static ReadingSample gap(int64_t timeMs) { return ReadingSample{timeMs}; }
};

// The quantities a sample holds, in the order the chart draws them.
enum class Quantity : uint8_t { Voltage, Frequency, Internal, External };

// The value of one quantity in its display unit (volts, hertz, degrees in the chosen
// unit), or false when the sample lacks it.
bool sampleValue(const ReadingSample& sample, Quantity quantity, bool celsius, double& value);

// One point of a line to draw; a point with `gap` set ends the line before it.
struct PlotPoint {
    int64_t timeMs;
    double value;
    bool gap;
};

// The last `capacity` samples of one probe, oldest first. Memory is bounded: the
// store grows to the capacity and then overwrites the oldest sample.
class SampleRing {
  public:
    // A day of samples at one per two-second tick.
    static constexpr size_t kDefaultCapacity = 43200;
    // The store's first allocation, in samples.
    static constexpr size_t kFirstBlock = 64;

    explicit SampleRing(size_t capacity = kDefaultCapacity);

    void push(const ReadingSample& sample);
    void clear();
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    // The i-th sample, oldest first.
    const ReadingSample& operator[](size_t i) const;
    const ReadingSample& back() const { return (*this)[size_ - 1]; }
    // Bytes held for samples.
    size_t memoryBytes() const { return samples_.capacity() * sizeof(ReadingSample); }

    // The line of one quantity reduced to at most two points (the lowest and the
    // highest) in each of `slotCount` equal time slots across the samples' span, so
    // that drawing costs the same for a full day as for a minute. A gap sample ends
    // the line; the next point starts a new one.
    std::vector<PlotPoint> envelope(Quantity quantity, bool celsius, size_t slotCount) const;

  private:
    std::vector<ReadingSample> samples_;
    size_t capacity_;
    size_t first_ = 0;  // index of the oldest sample once the store is full
    size_t size_ = 0;
};

}  // namespace kerrova
