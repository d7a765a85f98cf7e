#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devices/DeviceManager.h"
#include "document/LineStore.h"
#include "document/LogEvent.h"
#include "document/SampleRing.h"

namespace kerrova {

// How the document asks for the busy cursor during a whole-log read; the window
// shows a wait cursor, the command line nothing.
class BusyIndicator {
  public:
    virtual ~BusyIndicator() = default;
    virtual void showBusy() = 0;
    virtual void hideBusy() = 0;
};

// What the last updateReading read, for the chart: the values behind the reading
// line, or a gap when the probe did not answer.
struct LastReading {
    const ProbeDevice* device = nullptr;
    uint64_t sequence = 0;  // counts updateReading calls, so a sample is taken once
    ReadingSample sample;
};

// The lines the monitor shows: the selected probe's log under a four-line header,
// or one summary line per known probe. One thread at a time reads probes into it;
// another may read the lines meanwhile, holding lockLines (the window paints them
// while a long read goes on).
class CKerrovaDoc {
  public:
    static constexpr const char* kLogBufferFull =
        "Log buffer is full, some entries have been deleted";
    static constexpr const char* kHeaderRule =
        "=========================================================";
    // Limit texts for limits switched off, and for limits the probe would not report.
    static constexpr const char* kDisabled = "disabled";
    static constexpr const char* kUnknownLimits = "unknown";
    static constexpr const char* kNotConnected = "N/C";
    // The external temperature of a probe without an external sensor.
    static constexpr int32_t kNoExternalSensor = 0xFFFF;
    static constexpr uint16_t kLogClearedEvent = 80;
    // Sizes of the fixed texts, terminator included.
    static constexpr size_t kLocationBuffer = 40;
    static constexpr size_t kHeaderLine = 120;
    static constexpr size_t kLimitText = 20;
    static constexpr size_t kLimitTemperatureText = 10;
    static constexpr size_t kReadingLine = 80;
    static constexpr size_t kReadingTemperatureText = 20;
    static constexpr size_t kClockText = 40;

    // Loads the temperature unit and the device list from `folder` into `manager`,
    // unless told not to (a one-probe command-line run keeps its own list).
    explicit CKerrovaDoc(DeviceManager& manager = DeviceManager::instance(),
                         const std::string& folder = ".", bool loadStoredSettings = true);

    void clearLines();
    // Whole-log read of the selected device.
    void getLogEntries();
    // Appends the lines of the entries the probe has not yet delivered; returns how many.
    int readNewEntries(bool fromStart);
    // Refreshes the device's reading line (its statusText) and, for the selected
    // device, loggingSuspended.
    void updateReading(ProbeDevice* device);
    // Saves the device list if it changed, reads every probe side by side, then
    // makes the summary lines.
    void buildSummary();
    // The same over the given devices of the list (a poll's own copy of it).
    void buildSummary(const std::vector<ProbeDevice*>& devices);
    // Every line followed by "\r\n".
    std::string writeLines() const;
    // The saved file: the selected device's statusText (none in summary mode),
    // "\r\n\r\n", then the lines.
    std::string saveFileText() const;
    // Writes saveFileText to path in one step; false when the file could not be written.
    bool saveTo(const std::string& path) const;

    // The numbers of the last updateReading.
    LastReading lastReading() const {
        std::lock_guard guard(linesMutex_);
        return lastReading_;
    }

    void setBusyIndicator(BusyIndicator* indicator) { busy_ = indicator; }
    DeviceManager& manager() { return manager_; }
    const DeviceManager& manager() const { return manager_; }
    const std::string& folder() const { return folder_; }

    // Held while lines, location or defaultFileName are read by another thread than
    // the one reading the probe, and by the document while it changes them.
    std::unique_lock<std::mutex> lockLines() const { return std::unique_lock(linesMutex_); }

    LineStore lines;
    // Whether the last log read ran to the probe's end-of-log mark, rather than
    // stopping at an exchange that failed (the lines then hold only a part).
    bool reachedEndOfLog = false;
    std::string location;
    std::string defaultFileName;
    std::atomic<int32_t> logSerialNumber{0};
    std::atomic<int32_t> loggingSuspended{0};
    // The fields behind the header lines and the event lines of the log shown
    // (empty in summary mode), for the exports and the chart; read by another
    // thread under lockLines.
    LogHeader logHeader;
    std::vector<LogEvent> logEvents;

  private:
    void appendLine(std::string_view line);
    void addEvent(const LogRecord& record);
    void markLogBufferFull();
    // The reading commands of updateReading; what answered goes into sample.
    void readReading(ProbeDevice* device, ReadingSample& sample);

    int readNetRecords(ProbeDevice& device, bool fromStart);
    int readFlashEntries(ProbeDevice& device, bool fromStart);

    DeviceManager& manager_;
    std::string folder_;
    BusyIndicator* busy_ = nullptr;
    mutable std::mutex linesMutex_;
    LastReading lastReading_;
};

}  // namespace kerrova
