/*
 * Answers the simulated probe's commands through a table indexed by opcode, which handlerTable
 * builds on its first call. A handler reads the request, works on the ProbeState and writes its
 * fields into the answer; it returns false for a request it does not accept. Fixed-field settings
 * and texts share a few handlers that look up their row in kSettings or kTexts by the request's
 * first byte. Log cursors, extremes and a half-written text stay in the state between requests, so
 * for these the order of requests matters.
 */
#include "Handlers.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <span>

#include "FirmwareHandlers.h"
#include "SimLog.h"
#include "Wander.h"
#include "base/ByteOrder.h"
#include "base/Clock.h"
#include "protocol/CommandLayouts.h"
#include "protocol/EventTexts.h"
#include "protocol/LogRecord.h"
#include "protocol/Opcodes.h"

namespace kerrova::sim {

namespace {

using Member = int64_t ProbeState::*;
using TextMember = std::string ProbeState::*;

// Texts longer than this cannot be written: with the zero byte the one-byte
// position would wrap.
constexpr size_t kMaxText = 254;
// Kept in readingExternal to say that there is no sensor, and then sent as it is, without
// variation or calibration.
constexpr uint16_t kNoExternalSensor = 65535;

// ---- Fixed-field settings: a get and a set opcode over one layout.

struct Setting {
    // 0 marks a setting that can only be written; makeTable then registers no get handler for it.
    uint8_t get;
    uint8_t set;
    std::span<const Field> fields;
    // members[i] belongs to fields[i], so a layout may have at most four fields and a row must
    // name a member for each. Unused places are null and are not reached, as the loops run over
    // fields.
    Member members[4];
};

// The members must stand in the order of the layout's fields. With two of them swapped, a set
// followed by a get would still look right, while the rest of the simulator used the wrong values.
const Setting kSettings[] = {
    {opcode::GetVoltageLimits,
     opcode::SetVoltageLimits,
     layout::kUnsignedLimits,
     {&ProbeState::voltageHigh, &ProbeState::voltageLow, &ProbeState::voltageAlarm}},
    {opcode::GetFrequencyLimits,
     opcode::SetFrequencyLimits,
     layout::kUnsignedLimits,
     {&ProbeState::frequencyHigh, &ProbeState::frequencyLow, &ProbeState::frequencyAlarm}},
    {opcode::GetTemperatureLimits,
     opcode::SetTemperatureLimits,
     layout::kTemperatureLimits,
     {&ProbeState::temperatureHigh, &ProbeState::temperatureLow, &ProbeState::temperatureAlarm,
      &ProbeState::logVoltageNightly}},
    {opcode::GetExternalTemperatureLimits,
     opcode::SetExternalTemperatureLimits,
     layout::kSignedLimits,
     {&ProbeState::externalHigh, &ProbeState::externalLow, &ProbeState::externalAlarm}},
    {opcode::GetDigitalInputPolarity,
     opcode::SetDigitalInputPolarity,
     layout::kPolarity,
     {&ProbeState::inputPolarity}},
    {opcode::GetVoltageCalibration,
     opcode::SetVoltageCalibration,
     layout::kSetVoltageCalibration,
     {&ProbeState::voltMultiplier, &ProbeState::voltAdder, &ProbeState::highMainsRange}},
    {opcode::GetTemperatureCalibration,
     opcode::SetTemperatureCalibration,
     layout::kCalibration,
     {&ProbeState::temperatureMultiplier, &ProbeState::temperatureAdder}},
    {opcode::GetExternalTemperatureCalibration,
     opcode::SetExternalTemperatureCalibration,
     layout::kCalibration,
     {&ProbeState::externalMultiplier, &ProbeState::externalAdder}},
    {0, opcode::SetSmtpServerAddress, layout::kAddress, {&ProbeState::smtpAddress}},
    {opcode::GetSmtpPort, opcode::SetSmtpPort, layout::kWord, {&ProbeState::smtpPort}},
    {opcode::GetEmailOptions, opcode::SetEmailOptions, layout::kWord, {&ProbeState::emailOptions}},
    {opcode::GetNetworkSettings,
     opcode::SetNetworkSettings,
     layout::kNetworkSettings,
     {&ProbeState::ipAddress, &ProbeState::udpPort, &ProbeState::networkEnabled,
      &ProbeState::dhcpEnabled}},
    {opcode::GetNetmaskGateway,
     opcode::SetNetmaskGateway,
     layout::kNetmaskGateway,
     {&ProbeState::netmask, &ProbeState::gateway}},
    {opcode::GetDnsServer, opcode::SetDnsServer, layout::kAddress, {&ProbeState::dnsServer}},
};

const Setting* settingFor(uint8_t op) {
    for (const Setting& s : kSettings)
        if (s.get == op || s.set == op) return &s;
    return nullptr;
}

bool getSetting(ProbeState& state, const Frame& request, Frame& answer) {
    // The result needs no null test: makeTable registers this handler only for opcodes that stand
    // in kSettings.
    const Setting* s = settingFor(request[0]);
    for (size_t i = 0; i < s->fields.size(); ++i)
        putField(answer, s->fields[i], state.*(s->members[i]));
    return true;
}

bool setSetting(ProbeState& state, const Frame& request, Frame&) {
    const Setting* s = settingFor(request[0]);
    // The program sends flags as 1 or 0; anything else is not a request of its.
    for (const Field& f : s->fields)
        if (f.wire == Wire::Flag && request[f.at] > 1) return false;
    // Starts only when every flag has passed, so a refused request leaves all members as they
    // were.
    for (size_t i = 0; i < s->fields.size(); ++i)
        state.*(s->members[i]) = getField(request, s->fields[i]);
    return true;
}

// ---- Texts: 7-character pieces, or scrambled 6-byte blocks.

struct TextSetting {
    uint8_t get;
    uint8_t set;
    TextMember member;
};

// A row does not say how its text travels; makeTable picks 7-character pieces or blocks by the
// opcode.
const TextSetting kTexts[] = {
    {opcode::GetLocation, opcode::SetLocation, &ProbeState::location},
    {opcode::GetEmailAddress1, opcode::SetEmailAddress1, &ProbeState::emailAddress1},
    {opcode::GetEmailAddress2, opcode::SetEmailAddress2, &ProbeState::emailAddress2},
    {opcode::GetReplyToAddress, opcode::SetReplyToAddress, &ProbeState::replyToAddress},
    {opcode::GetEmailSubject, opcode::SetEmailSubject, &ProbeState::emailSubject},
    {opcode::GetEmailBody, opcode::SetEmailBody, &ProbeState::emailBody},
    {opcode::GetSmtpServer, opcode::SetSmtpServer, &ProbeState::smtpServer},
    {opcode::GetEmailUserName, opcode::SetEmailUserName, &ProbeState::emailUserName},
    {opcode::GetEmailPassword, opcode::SetEmailPassword, &ProbeState::emailPassword},
};

std::string& textFor(ProbeState& state, uint8_t op) {
    for (const TextSetting& t : kTexts)
        if (t.get == op || t.set == op) return state.*(t.member);
    return state.pendingText;  // not reached: only registered opcodes get here
}

// Takes the next piece of a text being written; false for a piece out of order
// or a text too long. Commits the text at its zero byte.
bool takePiece(ProbeState& state, uint8_t op, size_t position, const uint8_t* bytes, size_t n) {
    // Position 0 begins anew and drops an unfinished text, even one of another opcode. A later
    // piece must join on exactly: after 7 characters only position 7 is accepted, so a repeated or
    // skipped piece is refused.
    if (position == 0) {
        state.pendingOpcode = op;
        state.pendingText.clear();
    } else if (state.pendingOpcode != op || position != state.pendingText.size()) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] == 0) {
            // The stored text changes only here, so a write that breaks off leaves the old one in
            // place. Bytes after the zero are ignored. A text of exactly 7 characters fills its
            // first piece and needs a second one that starts with the zero.
            textFor(state, op) = state.pendingText;
            state.pendingOpcode = 0;
            return true;
        }
        state.pendingText.push_back(static_cast<char>(bytes[i]));
    }
    // Reached only by a piece without a zero byte. Clearing the opcode refuses the pieces that
    // follow until one starts at position 0 again.
    if (state.pendingText.size() > kMaxText) {
        state.pendingOpcode = 0;
        return false;
    }
    return true;
}

bool getText(ProbeState& state, const Frame& request, Frame& answer) {
    const std::string& text = textFor(state, request[0]);
    const size_t offset = request[2];
    answer[2] = request[2];
    // A 10-character text gives 7 characters at position 0 and 3 at position 7. Past its end
    // nothing is written, and those bytes stay as the caller prepared them.
    for (size_t i = 0; i < 7 && offset + i < text.size(); ++i)
        answer[3 + i] = static_cast<uint8_t>(text[offset + i]);
    return true;
}

bool setText(ProbeState& state, const Frame& request, Frame& answer) {
    // The piece comes back as stored: the program's echo test looks for its end.
    std::copy(request.begin() + 2, request.begin() + 10, answer.begin() + 2);
    return takePiece(state, request[0], request[2], &request[3], 7);
}

bool getBlock(ProbeState& state, const Frame& request, Frame& answer) {
    const std::string& text = textFor(state, request[0]);
    const size_t position = request[2];   // sent in clear
    const size_t size = text.size() + 1;  // with its zero byte
    // Position is compared first because size - position is unsigned and would wrap. A
    // 10-character text counts 11 bytes: position 0 gives 6, position 6 gives 5 with the zero byte
    // as the last, and position 11 gives none.
    const size_t n = position < size ? std::min<size_t>(6, size - position) : 0;
    answer[2] = request[2];
    answer[3] = static_cast<uint8_t>(n);
    for (size_t i = 0; i < n; ++i)
        answer[4 + i] = position + i < text.size() ? static_cast<uint8_t>(text[position + i]) : 0;
    // Comes last, over the finished fields. setBlock calls the same function to read a frame, so
    // both rely on it undoing itself.
    scrambleBlockFrame(answer);
    return true;
}

bool setBlock(ProbeState& state, const Frame& request, Frame&) {
    Frame clear = request;
    scrambleBlockFrame(clear);
    // The length comes from the request and is checked before takePiece uses it to read on from
    // clear[4].
    if (clear[3] > 6) return false;
    return takePiece(state, request[0], clear[2], &clear[4], clear[3]);
}

// ---- Identity and clock

bool getSerialNumber(ProbeState& state, const Frame&, Frame& answer) {
    putField(answer, layout::kSerialNumber[0], state.serialNumber);
    return true;
}

bool setSerialNumber(ProbeState& state, const Frame& request, Frame&) {
    state.serialNumber = getField(request, layout::kSerialNumber[0]);
    return true;
}

bool getFirmwareVersion(ProbeState& state, const Frame&, Frame& answer) {
    // The text starts at byte 2, so this length leaves the frame's last byte untouched; a longer
    // version is cut.
    size_t n = std::min(state.firmwareVersion.size(), static_cast<size_t>(kFrameSize - 3));
    std::memcpy(&answer[2], state.firmwareVersion.data(), n);
    return true;
}

bool setTime(ProbeState& state, const Frame& request, Frame&) {
    int64_t f[7];
    for (size_t i = 0; i < 7; ++i) f[i] = getField(request, layout::kSetTime[i]);
    if (f[0] > 99 || f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > 31 || f[3] > 23 || f[4] > 59 ||
        f[5] > 59)
        return false;
    auto field = [&](int i) { return static_cast<int>(f[i]); };
    const std::time_t set =
        utcTime(2000 + field(0), field(1), field(2), field(3), field(4), field(5));
    // Only the distance to the host's clock is kept, so the probe's clock runs on after being set.
    // With the host at 1000 and a requested time of 4600 the offset is 3600.
    state.clockOffset = static_cast<int64_t>(set) - currentTime();
    // The cast makes the zone signed: 255 is stored as -1.
    state.zoneHoursWest = static_cast<int8_t>(f[6]);
    return true;
}

bool getTime(ProbeState& state, const Frame&, Frame& answer) {
    putField(answer, layout::kTimeStamp[0], probeNow(state));
    return true;
}

// ---- Live values

int64_t vary(ProbeState& state, int64_t base, int spread) {
    if (state.steadyReadings) return base;
    return base + static_cast<int64_t>(nextRandom(state.jitter) % (2 * spread + 1)) - spread;
}

// The tests are independent, so after a reset one reading becomes both maximum and minimum. An
// equal value does not replace the older one, which keeps its time.
void track(Extreme& max, Extreme& min, int64_t value, uint32_t when, bool reset) {
    if (reset || value > max.value) max = {when, value};
    if (reset || value < min.value) min = {when, value};
}

// The calibration shapes what the probe reports: the voltage scales with the
// multiplier (34 reads true on the low range, 72 on the high one), a temperature by
// its multiplier in thousandths, shifted by its adder.
constexpr int64_t kTrueVoltMultiplier[2] = {34, 72};
constexpr int64_t kTrueTemperatureMultiplier = 1000;

int64_t calibratedVoltage(const ProbeState& state, int64_t tenths) {
    // Multiplying first keeps the precision: 1200 tenths with multiplier 36 on the low range give
    // 43200 / 34 = 1270. The comparison serves as index 0 or 1.
    return tenths * state.voltMultiplier / kTrueVoltMultiplier[state.highMainsRange != 0];
}

// The division drops the fraction before the adder is applied: 70 degrees with 1020 and 2 give
// 71400 / 1000 = 71, then 73.
int64_t calibratedTemperature(int64_t degrees, int64_t multiplier, int64_t adder) {
    return degrees * multiplier / kTrueTemperatureMultiplier + adder;
}

// A fresh reading; the extremes follow it.
void takeReading(ProbeState& state, int64_t& voltage, int64_t& frequency, int64_t& temperature) {
    const uint32_t now = probeNow(state);
    voltage = vary(state, state.readingVoltage, 5);
    frequency = vary(state, state.readingFrequency, 1);
    temperature = vary(state, state.readingTemperature, 1);
    if (state.wanderSeconds > 0) wanderReadings(state, now, voltage, frequency, temperature);
    // Calibration comes after both the variation and the wandering, so it applies to the values
    // whichever way they were made, and the extremes record calibrated ones.
    voltage = calibratedVoltage(state, voltage);
    temperature = calibratedTemperature(temperature, state.temperatureMultiplier,
                                        state.temperatureAdder);
    const bool reset = !state.extremesValid;
    // Voltage extremes are kept in whole volts, rounded: 1204 tenths become 120 and 1205 become
    // 121. Frequency stays in tenths.
    track(state.voltageMax, state.voltageMin, (voltage + 5) / 10, now, reset);
    track(state.frequencyMax, state.frequencyMin, frequency, now, reset);
    track(state.temperatureMax, state.temperatureMin, temperature, now, reset);
    state.extremesValid = true;
}

bool getReadings(ProbeState& state, const Frame&, Frame& answer) {
    // The places follow the fields of kReadings: voltage, frequency, temperature, then the flag
    // for suspended logging.
    int64_t v[4] = {0, 0, 0, state.loggingSuspended ? 1 : 0};
    takeReading(state, v[0], v[1], v[2]);
    for (size_t i = 0; i < 4; ++i) putField(answer, layout::kReadings[i], v[i]);
    return true;
}

bool getExternalTemperature(ProbeState& state, const Frame&, Frame& answer) {
    int64_t t = kNoExternalSensor;
    // With wandering on, wanderExternal takes the place of the random variation; the calibration
    // is applied to either.
    if (state.readingExternal != kNoExternalSensor)
        t = calibratedTemperature(state.wanderSeconds > 0
                                      ? wanderExternal(state, probeNow(state))
                                      : vary(state, state.readingExternal, 1),
                                  state.externalMultiplier, state.externalAdder);
    putField(answer, layout::kExternalTemperature[0], t);
    return true;
}

bool getExtreme(ProbeState& state, const Frame& request, Frame& answer) {
    // Before the first reading there are no extremes to report. Taking one fills all six, and its
    // values are not needed here.
    if (!state.extremesValid) {
        int64_t v, f, t;
        takeReading(state, v, f, t);
    }
    static constexpr Extreme ProbeState::*kExtremes[] = {
        &ProbeState::voltageMax,   &ProbeState::voltageMin,     &ProbeState::frequencyMax,
        &ProbeState::frequencyMin, &ProbeState::temperatureMax, &ProbeState::temperatureMin};
    // The distance from GetVoltageMax is the index, so kExtremes must follow the order of the
    // opcodes that makeTable registers up to GetTemperatureMin: 0 is the highest voltage, 5 the
    // lowest temperature.
    const Extreme& e = state.*kExtremes[request[0] - opcode::GetVoltageMax];
    putField(answer, layout::kExtreme[0], e.timeStamp);
    putField(answer, layout::kExtreme[1], e.value);
    return true;
}

bool resetMaxMin(ProbeState& state, const Frame&, Frame&) {
    // With the flag off, the reading taken next overwrites every extreme, so they restart from the
    // present values and not from zero.
    state.extremesValid = false;
    int64_t v, f, t;
    takeReading(state, v, f, t);
    return true;
}

// ---- Event log

bool readLogRecord(ProbeState& state, const Frame&, Frame& answer) {
    if (state.model != SimModel::Net) return false;
    LogRecord record;  // the end-of-log record unless there is another
    // Each request hands out one entry and moves the cursor on. At the end the cursor stays put,
    // so further requests get the end record again, and an entry added later is still found.
    if (state.logCursor < state.log.size()) {
        const SimLogEntry& e = state.log[state.logCursor++];
        record.timeStamp = e.timeStamp;
        record.value = e.value;
        record.eventCode = e.eventCode;
        record.temperature = e.temperature;
    }
    encodeLogRecord(record, answer);
    return true;
}

bool rewindLog(ProbeState& state, const Frame&, Frame&) {
    if (state.model != SimModel::Net) return false;
    state.logCursor = 0;
    return true;
}

bool readFlashEntry(ProbeState& state, const Frame&, Frame& answer) {
    if (state.model != SimModel::Original) return false;
    answer[kOpcodeByte] = flash::kEntryAnswer;
    // The end is told by the time stamp alone. This cursor is separate from the one readLogRecord
    // uses; startLogRead sets it back.
    if (state.flashCursor >= state.log.size()) {
        putU32(&answer[flash::kTimeStamp], kEndOfLog);
        return true;
    }
    const SimLogEntry& e = state.log[state.flashCursor++];
    putU32(&answer[flash::kTimeStamp], e.timeStamp);
    answer[flash::kEventCode] = static_cast<uint8_t>(e.eventCode);
    putU16(&answer[flash::kValue], e.value);
    // This field has one byte, so a larger value is held at 255; plain truncation would turn 300
    // into 44.
    answer[flash::kTemperature] = static_cast<uint8_t>(std::min<uint16_t>(e.temperature, 255));
    return true;
}

bool startLogRead(ProbeState& state, const Frame&, Frame& answer) {
    state.flashCursor = 0;
    // Only the reported count is capped. Reading itself goes on to the log's real end.
    putField(answer, layout::kStartLogRead[0], std::min<size_t>(state.log.size(), 65535));
    return true;
}

bool clearLog(ProbeState& state, const Frame&, Frame&) {
    clearLogNow(state);
    return true;
}

bool suspendLogging(ProbeState& state, const Frame&, Frame&) {
    state.loggingSuspended = true;
    return true;
}

// ---- Maintenance (the firmware update's handlers: FirmwareHandlers.cpp)

bool acknowledge(ProbeState&, const Frame&, Frame&) {
    return true;
}

// A restart is a simulated power cycle: it ends a suspension of logging, logs the
// power failure the way the model does, and starts a verified new image.
bool resetProbe(ProbeState& state, const Frame&, Frame&) {
    // Cleared first, so that the entries below are made with logging on again.
    state.loggingSuspended = false;
    const uint16_t temperature = static_cast<uint16_t>(state.readingTemperature);
    if (state.model == SimModel::Original)
        logEvent(state, event::VoltageLowAlarm, 0, temperature);
    else
        logEvent(state, event::PowerOff, 0, temperature);
    logEvent(state, event::PowerOn, 0, temperature);
    restartFirmware(state);
    return true;
}

// Opcodes that nothing here names keep the empty entry that table{} gives them. The settings and
// texts are registered from their own tables, so a new row there needs no line here.
HandlerTable makeTable() {
    HandlerTable table{};
    for (const Setting& s : kSettings) {
        if (s.get != 0) table[s.get] = getSetting;
        table[s.set] = setSetting;
    }
    for (const TextSetting& t : kTexts) {
        // Only the mail user name and password travel as scrambled blocks. Both ways of writing
        // end in takePiece and so follow the same rules for order and completion.
        const bool block = t.get == opcode::GetEmailUserName || t.get == opcode::GetEmailPassword;
        table[t.get] = block ? getBlock : getText;
        table[t.set] = block ? setBlock : setText;
    }
    table[opcode::GetSerialNumber] = getSerialNumber;
    table[opcode::SetSerialNumber] = setSerialNumber;
    table[opcode::GetFirmwareVersion] = getFirmwareVersion;
    table[opcode::SetTime] = setTime;
    table[opcode::GetTime] = getTime;
    table[opcode::GetReadings] = getReadings;
    table[opcode::GetExternalTemperature] = getExternalTemperature;
    for (uint8_t op = opcode::GetVoltageMax; op <= opcode::GetTemperatureMin; ++op)
        table[op] = getExtreme;
    table[opcode::ResetMaxMin] = resetMaxMin;
    table[opcode::ReadFlashEntry] = readFlashEntry;
    table[opcode::RewindLog] = rewindLog;
    table[opcode::ReadLogRecord] = readLogRecord;
    table[opcode::StartLogRead] = startLogRead;
    table[opcode::ClearLog] = clearLog;
    table[opcode::SuspendLogging] = suspendLogging;
    table[opcode::CommitSettings] = acknowledge;
    table[opcode::ResetProbe] = resetProbe;
    addFirmwareHandlers(table);
    return table;
}

}  // namespace

const HandlerTable& handlerTable() {
    // A local static is built once, even if several threads call at the same time, and the
    // reference stays valid until the program ends.
    static const HandlerTable table = makeTable();
    return table;
}

}  // namespace kerrova::sim
