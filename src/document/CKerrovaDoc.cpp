/*
 * Fills the document's lines with either the log of the selected probe or a summary of many, and
 * turns them into text for saving. getLogEntries clears the lines, reads location and limits,
 * writes a four-line header and then calls readNewEntries, which can be called again to append
 * what has been logged since. updateReading fetches the live values, puts the reading line into
 * the device and keeps a chart sample for the selected probe. linesMutex_ is taken to change the
 * lines, events, header and last reading; exchanges with a probe run outside it, so a slow answer
 * does not hold up a thread that needs them.
 */
#include "document/CKerrovaDoc.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/AtomicFile.h"
#include "base/ClassicLocale.h"
#include "base/ExchangePool.h"
#include "base/TraceLog.h"
#include "devices/DeviceListFile.h"
#include "devices/PollOrder.h"
#include "protocol/DeviceIntf.h"
#include "protocol/LogFormat.h"
#include "protocol/LogRecord.h"

namespace kerrova {

namespace {

// Shows the busy cursor for as long as it lives.
class BusyScope {
  public:
    // A null indicator is allowed and makes the scope do nothing. The destructor hides the cursor
    // on every way out, which matters in getLogEntries with its several early returns.
    explicit BusyScope(BusyIndicator* busy) : busy_(busy) {
        if (busy_ != nullptr) busy_->showBusy();
    }
    ~BusyScope() {
        if (busy_ != nullptr) busy_->hideBusy();
    }
    // A copy would call hideBusy a second time for one showBusy.
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

  private:
    BusyIndicator* busy_;
};

// printf into a buffer of the given size, as the fixed-size texts of the screen are.
template <typename... Args>
std::string format(size_t size, const char* pattern, Args... args) {
    // Has to live across the snprintf call, which takes the decimal mark of %3.1f from the current
    // locale.
    const ClassicLocale fixedForm;
    std::string text(size, '\0');
    int n = std::snprintf(text.data(), size, pattern, args...);
    // snprintf returns the length the full text would have had. With size 10 and a 14-character
    // text, n is 14 and the result is cut to 9 characters, the tenth byte being the terminator. A
    // negative n, an encoding error, gives an empty text. size must be at least 1.
    text.resize(n < 0 ? 0 : std::min(static_cast<size_t>(n), size - 1));
    return text;
}

// The smaller of the caller's size and the local buffer is passed on, so a large size cannot
// overrun the buffer.
std::string temperatureText(const DeviceIntf& intf, bool celsius, int32_t fahrenheit, size_t size) {
    char buffer[DeviceIntf::kTemperatureText] = {};
    intf.formatTemperature(fahrenheit, celsius, buffer, std::min(size, sizeof buffer));
    return buffer;
}

int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A probe value in a sample's 16 bits; the missing mark is never produced.
int16_t clampSample(int32_t value) {
    // The lower bound is -32767, which leaves INT16_MIN free as the missing mark: 40000 becomes
    // 32767 and -40000 becomes -32767.
    return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN + 1, INT16_MAX));
}

// An empty folder or "." gives the bare name; folder "data" and name "x" give "data/x".
std::string inFolder(const std::string& folder, const char* name) {
    return folder.empty() || folder == "." ? std::string(name) : folder + "/" + name;
}

}  // namespace

CKerrovaDoc::CKerrovaDoc(DeviceManager& manager, const std::string& folder, bool loadStoredSettings)
    : manager_(manager), folder_(folder) {
    if (loadStoredSettings) loadSettings(manager_, folder_);
}

void CKerrovaDoc::appendLine(std::string_view line) {
    std::lock_guard guard(linesMutex_);
    lines.push_back(line);
}

// The events go together with the lines because each one holds the index of its line. clear alone
// would keep the vector's memory, hence the request to shrink it.
void CKerrovaDoc::clearLines() {
    std::lock_guard guard(linesMutex_);
    lines.clear();
    logEvents.clear();
    logEvents.shrink_to_fit();
    logHeader = LogHeader{};
}

// Must come after getLogEntries has stored the new header, since that assignment would overwrite
// the flag.
void CKerrovaDoc::markLogBufferFull() {
    std::lock_guard guard(linesMutex_);
    logHeader.logBufferFull = true;
}

// Call it right after appendLine has added the record's text, as it takes the last line for the
// record's own. With four header lines and the first record's line, size is 5 and the index is 4.
// lines must not be empty.
void CKerrovaDoc::addEvent(const LogRecord& record) {
    std::lock_guard guard(linesMutex_);
    logEvents.push_back({record.timeStamp, record.eventCode, record.value, record.temperature,
                         static_cast<uint32_t>(lines.size() - 1)});
}

void CKerrovaDoc::getLogEntries() {
    TraceLog("CKerrovaDoc::getLogEntries()\n\r");
    reachedEndOfLog = false;
    ProbeDevice* device = manager_.current;
    if (device == nullptr) return;
    const DeviceIntf* intf = deviceIntf(device);
    if (intf == nullptr) return;
    // Cleared before the first exchange, so a probe that does not answer leaves an empty log
    // rather than the previous probe's.
    clearLines();

    ProbeProtocol& probe = device->protocol;
    int32_t startValue = 0;
    if (probe.StartLogRead(startValue) != 0) {
        device->markConnectFailed();
        return;
    }
    BusyScope busy(busy_);

    int32_t serial = device->serialNumber;
    logSerialNumber = serial;
    // The number read at connection is used if there is one; only a value of 0 or less costs an
    // exchange.
    if (serial <= 0) {
        if (probe.GetSerialNumber(serial) != 0) return;
        logSerialNumber = serial;
    }

    char locationBuffer[kLocationBuffer] = {};
    // A location read that fails part way shows no location rather than a part of one.
    // The exchange runs outside the lock: the window paints under it, and a lost
    // answer costs a time-out.
    const std::string readLocation =
        probe.GetLocation(locationBuffer, sizeof locationBuffer) == 0 ? locationBuffer : "";
    {
        std::lock_guard guard(linesMutex_);
        location = readLocation;
        defaultFileName = location + ".txt";
    }

    // A voltage or frequency read that fails leaves its text at kUnknownLimits and its header
    // field at the default, and the log is still read. A failed temperature read below gives up
    // the whole log.
    int32_t high = -1, low = -1, enabled = 0, nightly = 0;
    std::string voltage = kUnknownLimits, frequency = kUnknownLimits;
    LogHeader header;
    if (probe.GetVoltageLimits(high, low, enabled) == 0) {
        voltage = enabled != 0 ? format(kLimitText, "%d/%d", high, low) : kDisabled;
        header.voltage = {true, enabled != 0, high, low};
    }
    // The limits arrive in tenths of a hertz: 605 and 595 are shown as 60.5/59.5, while the header
    // keeps the whole numbers.
    if (probe.GetFrequencyLimits(high, low, enabled) == 0) {
        frequency =
            enabled != 0 ? format(kLimitText, "%3.1f/%3.1f", high / 10.0, low / 10.0) : kDisabled;
        header.frequency = {true, enabled != 0, high, low};
    }
    if (probe.GetTemperatureLimits(high, low, enabled, nightly) != 0) {
        device->markConnectFailed();
        clearLines();
        return;
    }
    header.temperature = {true, enabled != 0, high, low};
    std::string temperature = kDisabled;
    if (enabled != 0) {
        std::string highText =
            temperatureText(*intf, manager_.celsius, high, kLimitTemperatureText);
        std::string lowText = temperatureText(*intf, manager_.celsius, low, kLimitTemperatureText);
        temperature = format(kLimitText, "%s/%s", highText.c_str(), lowText.c_str());
    }

    appendLine(format(kHeaderLine, "Location: %s", location.c_str()));
    appendLine(format(kHeaderLine, "S/N: %d  Version: %s", device->serialNumber,
                      device->firmwareVersion.c_str()));
    appendLine(format(kHeaderLine, "Voltage limits:%s  Frequency limits:%s  Temperature limits:%s",
                      voltage.c_str(), frequency.c_str(), temperature.c_str()));
    appendLine(kHeaderRule);
    header.location = location;
    header.serialNumber = device->serialNumber;
    header.firmwareVersion = device->firmwareVersion;
    header.model = device->model;
    header.celsius = manager_.celsius;
    {
        // Stored before any record is read, because reading from the start may set logBufferFull
        // in it.
        std::lock_guard guard(linesMutex_);
        logHeader = header;
    }
    readNewEntries(true);
}

// Returns how many lines were appended, the notice of a full log buffer included. A result of 0
// does not mean the end of the log was reached: a device that is not connected gives it too, with
// reachedEndOfLog false.
int CKerrovaDoc::readNewEntries(bool fromStart) {
    reachedEndOfLog = false;
    ProbeDevice* device = manager_.current;
    if (device == nullptr || !device->logReadable || device->status != ConnectionStatus::Connected)
        return 0;
    return device->model == ProbeModel::Net ? readNetRecords(*device, fromStart)
                                            : readFlashEntries(*device, fromStart);
}

// A failed read ends the loop but keeps the lines gathered so far; reachedEndOfLog stays false,
// which tells this case from a complete read.
int CKerrovaDoc::readNetRecords(ProbeDevice& device, bool fromStart) {
    ProbeProtocol& probe = device.protocol;
    int count = 0;
    if (fromStart && probe.RewindLog() != 0) return 0;
    std::string text;
    for (;;) {
        LogRecord record;
        if (probe.ReadLogRecord(record) != 0) return count;
        if (record.timeStamp == kEndOfLog) {
            reachedEndOfLog = true;
            return count;
        }
        // Only the first record after a rewind is examined. If it is not the clearing, the notice
        // goes in ahead of it, so three printable records then count as 4.
        if (fromStart) {
            fromStart = false;
            // The oldest record of a log that never overflowed is the clearing.
            if (record.eventCode != kLogClearedEvent) {
                appendLine(kLogBufferFull);
                markLogBufferFull();
                ++count;
            }
        }
        formatLogRecord(device.firmwareVersion, deviceIntf(&device), manager_.celsius, record,
                        text);
        // A record that formats to nothing gets neither a line nor an event, which keeps the line
        // indexes of the events right.
        if (!text.empty()) {
            appendLine(text);
            addEvent(record);
            ++count;
        }
    }
}

// Unlike readNetRecords, a failed exchange here marks the connection failed and drops the whole
// log. A positive result ends the read without an error, and endOfLogSeen tells whether it was the
// end of the log.
int CKerrovaDoc::readFlashEntries(ProbeDevice& device, bool fromStart) {
    ProbeProtocol& probe = device.protocol;
    int count = 0;
    std::string text;
    for (;;) {
        text.clear();
        bool clearedSeen = false;
        LogRecord fields;  // keeps its end-of-log time stamp unless an entry was read
        int result = probe.readFlashEntry(deviceIntf(&device), manager_.celsius, fromStart,
                                          clearedSeen, text, &fields);
        // A line that is no entry (a wrong answer) has no fields.
        const bool isEvent = fields.timeStamp != kEndOfLog;
        if (result > 0) {
            reachedEndOfLog = probe.endOfLogSeen;
            return count;
        }
        if (result < 0) {
            device.markConnectFailed();
            clearLines();
            return count;
        }
        if (fromStart) {
            // A first entry other than the clearing means older entries were lost.
            if (!text.empty()) {
                appendLine(kLogBufferFull);
                markLogBufferFull();
                appendLine(text);
                if (isEvent) addEvent(fields);
                // Two lines were added, the notice and the entry.
                count += 2;
            }
            fromStart = false;
            // Skips the clearedSeen test for the first entry: a clearing at the start of the log
            // is normal and must not empty the lines.
            continue;
        }
        if (clearedSeen) {
            // The log was cleared behind our back: the next tick reads it anew.
            clearLines();
            return count;
        }
        if (!text.empty()) {
            appendLine(text);
            if (isEvent) addEvent(fields);
            ++count;
        }
    }
}

// The sample is stored even if the reading failed, as a gap, and sequence rises each time, so a
// reader can tell a new sample from an old one with equal values. The exchanges are over before
// linesMutex_ is taken.
void CKerrovaDoc::updateReading(ProbeDevice* device) {
    if (device == nullptr) return;
    // A gap until the probe has answered every command of the reading.
    ReadingSample sample = ReadingSample::gap(wallClockMs());
    readReading(device, sample);
    // The chart follows the selected probe; the summary reads probes side by side,
    // and none of those is kept.
    if (device != manager_.current) return;
    std::lock_guard guard(linesMutex_);
    lastReading_.device = device;
    ++lastReading_.sequence;
    lastReading_.sample = sample;
}

// Each early return leaves the sample as the gap it came in as, because its values are set only
// after the last exchange that can end the reading.
void CKerrovaDoc::readReading(ProbeDevice* device, ReadingSample& sample) {
    if (device->status != ConnectionStatus::Connected) {
        device->connect();
        if (device->status != ConnectionStatus::Connected) return;
    }
    const DeviceIntf* intf = deviceIntf(device);
    if (intf == nullptr) return;
    ProbeProtocol& probe = device->protocol;

    Readings readings;
    if (probe.GetReadings(readings) != 0) {
        device->markConnectFailed();
        return;
    }
    // The flag speaks of the log on screen: the summary's readings of other probes
    // must not set it, or the summary would stop being rebuilt.
    if (device == manager_.current) loggingSuspended = readings.loggingSuspended;

    char clock[kClockText] = {};
    if (probe.GetTime(clock, sizeof clock) != 0) {
        device->markConnectFailed();
        return;
    }
    // The voltage comes in tenths and is rounded to whole volts: 1204 gives 120 and 1205 gives
    // 121. The sample below keeps the tenths.
    const int volts = (readings.voltage + 5) / 10;
    const double hertz = readings.frequency / 10.0;
    std::string internal =
        temperatureText(*intf, manager_.celsius, readings.temperature, kReadingTemperatureText);

    std::string line;
    if (device->model == ProbeModel::Net) {
        int32_t external = -1;
        if (probe.GetExternalTemperature(external) != 0) {
            device->markConnectFailed();
            return;
        }
        std::string externalText =
            external == kNoExternalSensor
                ? std::string(kNotConnected)
                : temperatureText(*intf, manager_.celsius, external, kReadingTemperatureText);
        line = format(kReadingLine, "%dVac %3.1fHz Int: %s  Ext: %s at %s", volts, hertz,
                      internal.c_str(), externalText.c_str(), clock);
        // Without a sensor the field keeps its missing mark, so the chart does not get
        // kNoExternalSensor as a temperature.
        if (external != kNoExternalSensor) sample.external = clampSample(external);
    } else {
        line =
            format(kReadingLine, "%dVac %3.1fHz %s at %s", volts, hertz, internal.c_str(), clock);
        uint32_t multiplier = 0;
        int32_t adder = 0;
        // The calibration goes only into the trace. Its result is not tested, so a failure here
        // does not cost the reading.
        probe.GetVoltageCalibration(multiplier, adder);
        TraceLog("Volts=%3.1f  Freq=%3.1f voltMultiplier=%d voltAdder=%d\r\n",
                 readings.voltage / 10.0, hertz, static_cast<int>(multiplier),
                 static_cast<int>(adder));
    }
    // Reached only when the reading is complete. After a failure the old text stays in the device,
    // but buildSummary shows it only for a connected one.
    device->setStatusText(line);
    sample.voltage = clampSample(readings.voltage);
    sample.frequency = clampSample(readings.frequency);
    sample.internal = clampSample(readings.temperature);
}

void CKerrovaDoc::buildSummary() {
    std::vector<ProbeDevice*> devices;
    devices.reserve(manager_.devices.size());
    for (const auto& device : manager_.devices) devices.push_back(device.get());
    buildSummary(devices);
}

// The devices must outlive the call, as the pool threads work on the plain pointers.
void CKerrovaDoc::buildSummary(const std::vector<ProbeDevice*>& probes) {
    if (manager_.listChanged) {
        manager_.listChanged = false;
        saveDeviceList(manager_, inFolder(folder_, kDeviceListFile));
    }
    // Each probe has its own link: read them side by side on the bounded pool, the
    // silent ones first, so that they hold the summary up about as long as one
    // silent probe's time-outs.
    const std::vector<size_t> order = slowFirst(probes);
    ExchangePool::shared().forEach(order.size(), [this, &probes, &order](size_t k) {
        ProbeDevice* probe = probes[order[k]];
        // Whoever else holds the device (a transport switch) finishes first.
        std::lock_guard guard(probe->lock);
        updateReading(probe);
    });

    // Built to the side in the order of probes, not of the reads, and put in place under one lock,
    // so another thread taking that lock never finds half a summary.
    std::vector<std::string> summary;
    for (const ProbeDevice* device : probes) {
        std::string line = device->describe() + ": ";
        line += device->status == ConnectionStatus::Connected ? device->currentStatusText()
                                                              : statusText(device->status);
        summary.push_back(std::move(line));
    }
    std::lock_guard guard(linesMutex_);
    lines.clear();
    for (const std::string& line : summary) lines.push_back(line);
}

std::string CKerrovaDoc::writeLines() const {
    std::lock_guard guard(linesMutex_);
    std::string text;
    // Two bytes a line are added for the CR LF, so the text need not grow while the lock is held.
    text.reserve(lines.textBytes() + 2 * lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        text.append(lines[i]);
        text.append("\r\n");
    }
    return text;
}

// The first line is the selected probe's reading, or empty without a probe. The two line ends
// close it and leave one blank line before the log. The two locks are taken one after the other,
// never nested.
std::string CKerrovaDoc::saveFileText() const {
    std::string text;
    if (manager_.current != nullptr) text = manager_.current->currentStatusText();
    text += "\r\n\r\n";
    text += writeLines();
    return text;
}

bool CKerrovaDoc::saveTo(const std::string& path) const {
    return writeFileAtomically(path, saveFileText());
}

}  // namespace kerrova
