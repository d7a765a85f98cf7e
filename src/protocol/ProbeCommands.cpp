// The command set: each command is its opcode and a field layout from
// CommandLayouts.h, or one of the text and block transfers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/ByteOrder.h"
#include "base/ClassicLocale.h"
#include "base/Clock.h"
#include "base/TraceLog.h"
#include "protocol/CommandLayouts.h"
#include "protocol/Opcodes.h"
#include "protocol/ProbeProtocol.h"

namespace kerrova {

namespace {

constexpr int32_t kDefaultSmtpPort = 25;

// At most size - 1 characters of text, terminated.
void copyText(const std::string& text, char* buffer, size_t size) {
    // A size of zero must leave here, because size - 1 would wrap round to a huge number. A buffer
    // of 20 takes at most 19 characters.
    if (buffer == nullptr || size == 0) return;
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

void clearText(char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
}

// The computer's standard-time offset in whole hours west of UTC, daylight saving
// not included.
int hoursWestOfUtc() {
    // Fills the global timezone, in seconds west of UTC, from the current zone settings; it must
    // run before that is read.
    tzset();
    long minutesWest = timezone / 60;
    // Both divisions truncate toward zero: 18000 seconds give 300 minutes and 5 hours, while
    // -19800 (five and a half hours east) gives -5. Zones east are negative, and in a one-byte
    // field -5 travels as 251.
    return static_cast<int>(minutesWest / 60);
}

}  // namespace

// The common path of the fixed-field commands. Each value is written at the frame byte its field
// names, counted from the start of the frame, so a field below byte 2 would overwrite the opcode
// or the sequence number. With a count of zero neither array is touched.
int ProbeProtocol::exchange(uint8_t opcode, Frame& answer, const Field* fields,
                            const int64_t* values, size_t count) {
    Frame request = makeRequest(opcode);
    for (size_t i = 0; i < count; ++i) putField(request, fields[i], values[i]);
    return transact(request, answer);
}

// For commands without payload: the answer's content is dropped and just the result of the
// exchange is passed on.
int ProbeProtocol::simpleCommand(uint8_t opcode) {
    Frame answer{};
    return exchange(opcode, answer);
}

// The value is -1 unless the result is 0. The fields read through here are unsigned 16-bit ones,
// so a real reading cannot be mistaken for that -1.
int ProbeProtocol::readField(uint8_t opcode, Field field, int32_t& value) {
    value = -1;
    Frame answer{};
    int result = exchange(opcode, answer);
    if (result == 0) value = static_cast<int32_t>(getField(answer, field));
    return result;
}

// ---- Identity and clock

int ProbeProtocol::SetSerialNumber(uint32_t serial) {
    return sendFields(opcode::SetSerialNumber, layout::kSerialNumber, serial);
}

int ProbeProtocol::SetTime() {
    std::time_t now = currentTime();
    std::tm utc{};
    // An unreadable clock gives -1 before anything is sent, so the probe keeps the time it has.
    if (now == static_cast<std::time_t>(-1) || gmtime_r(&now, &utc) == nullptr) return -1;
    // tm_year counts from 1900 and tm_mon from 0, so March 2031 (131 and 2) is sent as 31 and 3.
    return sendFields(opcode::SetTime, layout::kSetTime, utc.tm_year % 100, utc.tm_mon + 1,
                      utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, hoursWestOfUtc());
}

// Gives the probe's raw stamp; GetTime sends the same opcode and turns the stamp into text.
int ProbeProtocol::GetClock(uint32_t& timeStamp) {
    return queryFields(opcode::GetTime, layout::kTimeStamp, timeStamp);
}

// The text is emptied first, so after any failure a usable buffer holds an empty string and not an
// older time. Besides the exchange's own result, 1 is returned for a stamp that cannot be
// formatted.
int ProbeProtocol::GetTime(char* text, size_t size) {
    clearText(text, size);
    uint32_t stamp = 0;
    int result = queryFields(opcode::GetTime, layout::kTimeStamp, stamp);
    if (result != 0) return result;
    std::string when;
    if (formatTimestamp(stamp, when) != 0) return 1;
    copyText(when, text, size);
    return 0;
}

// ---- Live values

int ProbeProtocol::GetReadings(Readings& readings) {
    // Set before the exchange so that a failed one does not leave an older temperature standing;
    // the other readings get no such preset here.
    readings.temperature = -1;
    return queryFields(opcode::GetReadings, layout::kReadings, readings.voltage, readings.frequency,
                       readings.temperature, readings.loggingSuspended);
}

// Each single-value reader fetches the whole readings frame and picks one field. Calling several
// of them makes several exchanges at different moments; GetReadings takes the values from one
// answer.
int ProbeProtocol::GetVoltageReading(int32_t& tenths) {
    return readField(opcode::GetReadings, layout::kReadingVoltage, tenths);
}

int ProbeProtocol::GetFrequencyReading(int32_t& tenths) {
    return readField(opcode::GetReadings, layout::kReadingFrequency, tenths);
}

int ProbeProtocol::GetTemperatureReading(int32_t& fahrenheit) {
    return readField(opcode::GetReadings, layout::kReadingTemperature, fahrenheit);
}

int ProbeProtocol::GetExternalTemperature(int32_t& fahrenheit) {
    return readField(opcode::GetExternalTemperature, layout::kExternalTemperature[0], fahrenheit);
}

// Shared by the six maximum and minimum commands. Unlike in GetTime, the buffer is not emptied
// first, so after a failure it still holds what the caller had in it.
int ProbeProtocol::getExtreme(uint8_t opcode, bool tenths, char* text, size_t size) {
    uint32_t stamp = 0;
    int32_t value = 0;
    int result = queryFields(opcode, layout::kExtreme, stamp, value);
    if (result != 0) return result;
    std::string when;
    if (formatTimestamp(stamp, when) != 0) return 1;
    // Tested after the exchange and the stamp, so a caller without a buffer still learns whether a
    // valid value was there.
    if (text == nullptr || size == 0) return 0;
    const ClassicLocale fixedForm;
    // A frequency of 599 becomes "59.9 at" and the time; other values are printed as sent. Too
    // small a buffer cuts the text short but leaves it terminated.
    if (tenths)
        std::snprintf(text, size, "%3.1f at %s", value / 10.0, when.c_str());
    else
        std::snprintf(text, size, "%d at %s", static_cast<int>(value), when.c_str());
    return 0;
}

// Printed whole, because here the probe's number is taken as volts, while GetVoltageReading gives
// tenths.
int ProbeProtocol::GetVoltageMax(char* text, size_t size) {
    return getExtreme(opcode::GetVoltageMax, false, text, size);
}
int ProbeProtocol::GetVoltageMin(char* text, size_t size) {
    return getExtreme(opcode::GetVoltageMin, false, text, size);
}
int ProbeProtocol::GetFrequencyMax(char* text, size_t size) {
    return getExtreme(opcode::GetFrequencyMax, true, text, size);
}
int ProbeProtocol::GetFrequencyMin(char* text, size_t size) {
    return getExtreme(opcode::GetFrequencyMin, true, text, size);
}
int ProbeProtocol::GetTemperatureMax(char* text, size_t size) {
    return getExtreme(opcode::GetTemperatureMax, false, text, size);
}
int ProbeProtocol::GetTemperatureMin(char* text, size_t size) {
    return getExtreme(opcode::GetTemperatureMin, false, text, size);
}
int ProbeProtocol::ResetMaxMin() {
    return simpleCommand(opcode::ResetMaxMin);
}

// ---- Event log

bool ProbeProtocol::logReadEnds() {
    // Keeps a probe that never sends an end mark from being read forever. Both log streams share
    // the count, and once the limit is reached further reads are refused without an exchange until
    // a rewind sets it back to zero.
    if (logRecordsRead_ < maxLogRecords) return false;
    TraceLog("Log read ended: %d records without an end of log\r\n",
             static_cast<int>(logRecordsRead_));
    return true;
}

// Runs before the record is counted or decoded, and the observer may make exchanges of its own
// from within the call, though no log reads.
void ProbeProtocol::notifyHandedOut(LogStream stream, const Frame& answer) {
    if (logObserver != nullptr) logObserver->handedOut(*this, stream, answer);
}

// Both streams start over through here, and the order matters. The observer is told first, while
// the probe still holds its old read position. The cut read is dropped and the count cleared
// before the request goes out, as both belong to the pass that ends here. The request itself runs
// before this returns.
int ProbeProtocol::rewind(LogStream stream, const std::function<int()>& request) {
    if (logObserver != nullptr) logObserver->beforeRewind(*this, stream);
    forgetCutRead();
    logRecordsRead_ = 0;
    const int result = request();
    // The observer hears rewound for 0 and positionLost for a positive result; a negative one is
    // passed on without telling it anything.
    if (logObserver != nullptr) {
        // A rewind whose answer never came may still have been carried out.
        if (result == 0)
            logObserver->rewound(stream);
        else if (result > 0)
            logObserver->positionLost();
    }
    return result;
}

// The end mark also comes back as result 0, so callers must check the time stamp themselves. A 1
// may come from the record limit without any exchange.
int ProbeProtocol::ReadFlashEntry(Frame& answer) {
    if (logReadEnds()) return 1;
    int result = readLogExchange(opcode::ReadFlashEntry, answer);
    if (result == 0) {
        notifyHandedOut(LogStream::Entries, answer);
        // The end mark clears the count, so a further pass has the full allowance; other entries
        // add one to it.
        if (getU32(answer.data() + flash::kTimeStamp) == kEndOfLog)
            logRecordsRead_ = 0;
        else
            ++logRecordsRead_;
    }
    return result;
}
int ProbeProtocol::RewindLog() {
    return rewind(LogStream::Records, [this] { return simpleCommand(opcode::RewindLog); });
}

// Works as ReadFlashEntry does, but on the decoded stream. The caller's record changes just on
// result 0, and its time stamp must then be compared with kEndOfLog.
int ProbeProtocol::ReadLogRecord(LogRecord& record) {
    if (logReadEnds()) return 1;
    Frame answer{};
    int result = readLogExchange(opcode::ReadLogRecord, answer);
    if (result == 0) {
        notifyHandedOut(LogStream::Records, answer);
        record = decodeLogRecord(answer);
        if (record.timeStamp == kEndOfLog)
            logRecordsRead_ = 0;
        else
            ++logRecordsRead_;
    }
    return result;
}

int ProbeProtocol::StartLogRead(int32_t& value) {
    // The value is captured by reference, which holds because rewind runs the request before it
    // returns.
    return rewind(LogStream::Entries, [this, &value] {
        return queryFields(opcode::StartLogRead, layout::kStartLogRead, value);
    });
}
// Does not pass through rewind: the observer gets no call beforehand and none on success, and the
// record count stays as it was.
int ProbeProtocol::ClearLog() {
    forgetCutRead();
    const int result = simpleCommand(opcode::ClearLog);
    // With no answer, the probe may or may not have cleared its log, so the place in it can no
    // longer be relied on.
    if (logObserver != nullptr && result > 0) logObserver->positionLost();
    return result;
}
int ProbeProtocol::SuspendLogging() {
    return simpleCommand(opcode::SuspendLogging);
}

// ---- Alarm settings

int ProbeProtocol::GetVoltageLimits(int32_t& high, int32_t& low, int32_t& enabled) {
    // Marks both limits as unread. They travel unsigned, so a limit from the probe cannot be -1;
    // enabled gets no preset.
    high = low = -1;
    return queryFields(opcode::GetVoltageLimits, layout::kUnsignedLimits, high, low, enabled);
}
// All three values go out together, so changing one means passing the current values of the others
// too. Each limit keeps its low 16 bits: 65536 would arrive as 0.
int ProbeProtocol::SetVoltageLimits(int32_t high, int32_t low, bool enabled) {
    return sendFields(opcode::SetVoltageLimits, layout::kUnsignedLimits, high, low, enabled);
}
int ProbeProtocol::GetFrequencyLimits(int32_t& high, int32_t& low, int32_t& enabled) {
    high = low = -1;
    return queryFields(opcode::GetFrequencyLimits, layout::kUnsignedLimits, high, low, enabled);
}
int ProbeProtocol::SetFrequencyLimits(int32_t high, int32_t low, bool enabled) {
    return sendFields(opcode::SetFrequencyLimits, layout::kUnsignedLimits, high, low, enabled);
}
int ProbeProtocol::GetTemperatureLimits(int32_t& high, int32_t& low, int32_t& enabled,
                                        int32_t& logVoltageNightly) {
    // These limits are signed, so -1 may also be a real limit of one degree below zero; the result
    // is what tells a failure apart.
    high = low = -1;
    return queryFields(opcode::GetTemperatureLimits, layout::kTemperatureLimits, high, low, enabled,
                       logVoltageNightly);
}
int ProbeProtocol::SetTemperatureLimits(int32_t high, int32_t low, bool enabled,
                                        bool logVoltageNightly) {
    return sendFields(opcode::SetTemperatureLimits, layout::kTemperatureLimits, high, low, enabled,
                      logVoltageNightly);
}
int ProbeProtocol::GetExternalTemperatureLimits(int32_t& high, int32_t& low, int32_t& enabled) {
    high = low = -1;
    return queryFields(opcode::GetExternalTemperatureLimits, layout::kSignedLimits, high, low,
                       enabled);
}
int ProbeProtocol::SetExternalTemperatureLimits(int32_t high, int32_t low, bool enabled) {
    return sendFields(opcode::SetExternalTemperatureLimits, layout::kSignedLimits, high, low,
                      enabled);
}
int ProbeProtocol::GetDigitalInputPolarity(int32_t& polarity) {
    // The polarity travels as one unsigned byte, 0 to 255, so -1 can stand for not read.
    polarity = -1;
    return queryFields(opcode::GetDigitalInputPolarity, layout::kPolarity, polarity);
}
int ProbeProtocol::SetDigitalInputPolarity(uint8_t polarity) {
    return sendFields(opcode::SetDigitalInputPolarity, layout::kPolarity, polarity);
}

// ---- Calibration

int ProbeProtocol::GetVoltageCalibration(uint32_t& multiplier, int32_t& adder) {
    // Neither value is preset here, so use them just when the result is 0.
    return queryFields(opcode::GetVoltageCalibration, layout::kCalibration, multiplier, adder);
}
// Sends one field more than GetVoltageCalibration reads back. The caller must know the mains range
// from elsewhere, as it is overwritten with each calibration.
int ProbeProtocol::SetVoltageCalibration(uint32_t multiplier, int32_t adder, bool highMainsRange) {
    return sendFields(opcode::SetVoltageCalibration, layout::kSetVoltageCalibration, multiplier,
                      adder, highMainsRange);
}
int ProbeProtocol::GetTemperatureCalibration(uint32_t& multiplier, int32_t& adder) {
    return queryFields(opcode::GetTemperatureCalibration, layout::kCalibration, multiplier, adder);
}
int ProbeProtocol::SetTemperatureCalibration(uint32_t multiplier, int32_t adder) {
    return sendFields(opcode::SetTemperatureCalibration, layout::kCalibration, multiplier, adder);
}
int ProbeProtocol::GetExternalTemperatureCalibration(uint32_t& multiplier, int32_t& adder) {
    return queryFields(opcode::GetExternalTemperatureCalibration, layout::kCalibration, multiplier,
                       adder);
}
int ProbeProtocol::SetExternalTemperatureCalibration(uint32_t multiplier, int32_t adder) {
    return sendFields(opcode::SetExternalTemperatureCalibration, layout::kCalibration, multiplier,
                      adder);
}

// ---- Location and e-mail texts

int ProbeProtocol::GetLocation(char* buffer, size_t size) {
    // Without room for even the terminating zero nothing is asked of the probe.
    if (buffer == nullptr || size == 0) return 1;
    // One byte stays reserved for the terminating zero, so a buffer of 20 asks for at most 19
    // characters.
    const size_t limit = std::min(size - 1, kMaxStringLength);
    size_t stored = 0;
    int result = 0;
    while (stored < limit) {
        Frame request = makeRequest(opcode::GetLocation);
        // Tells the probe where the next piece begins. A text of 10 characters takes two requests:
        // offset 0 brings 7, offset 7 brings the other 3 and the zero that ends the loop.
        request[2] = static_cast<uint8_t>(stored);
        Frame answer{};
        result = transact(request, answer);
        if (result != 0) break;
        int i = 3;
        // Bytes 3 to 9 carry up to seven characters. The copy stops at a zero byte, at the end of
        // the piece or when the buffer is full.
        for (; i <= 9 && answer[i] != 0 && stored < limit; ++i)
            buffer[stored++] = static_cast<char>(answer[i]);
        // The index is tested first because a full piece leaves it at 10, a byte that is not part
        // of the text.
        if (i <= 9 && answer[i] == 0) break;
    }
    // Reached after a failure too: the pieces that did arrive stay in the buffer, terminated,
    // beside the nonzero result.
    buffer[stored] = '\0';
    return result;
}

int ProbeProtocol::SetLocation(const std::string& text) {
    // Refused before the first piece goes out, so the probe's stored text is not half replaced.
    if (text.size() > kMaxStringLength) return 1;
    // The loop has no condition of its own; it ends at a failed exchange, a zero in the echo or a
    // piece that was not full.
    for (size_t position = 0;; position += kStringPiece) {
        Frame request = makeRequest(opcode::SetLocation);
        size_t copied = fillTextPiece(request, text, position);
        Frame answer{};
        int result = transact(request, answer);
        if (result != 0) return result;
        // The probe echoes what it stored; a zero byte there ends the text.
        if (std::find(answer.begin() + 3, answer.begin() + 10, 0) != answer.begin() + 10) return 0;
        // A piece that is not full holds the end of the text. When the length is an exact multiple
        // of kStringPiece the last characters fill a whole piece, so this does not end the loop
        // and another pass may follow.
        if (copied < kStringPiece) return 0;
    }
}

// Emptied before the read, so nothing of the caller's earlier text survives a failure.
int ProbeProtocol::getText(uint8_t opcode, std::string& text) {
    text.clear();
    return readString(opcode, text);
}

int ProbeProtocol::GetEmailAddress1(std::string& text) {
    return getText(opcode::GetEmailAddress1, text);
}
int ProbeProtocol::SetEmailAddress1(const std::string& text) {
    return writeString(opcode::SetEmailAddress1, text);
}
int ProbeProtocol::GetEmailAddress2(std::string& text) {
    return getText(opcode::GetEmailAddress2, text);
}
int ProbeProtocol::SetEmailAddress2(const std::string& text) {
    return writeString(opcode::SetEmailAddress2, text);
}
int ProbeProtocol::GetReplyToAddress(std::string& text) {
    return getText(opcode::GetReplyToAddress, text);
}
int ProbeProtocol::SetReplyToAddress(const std::string& text) {
    return writeString(opcode::SetReplyToAddress, text);
}
int ProbeProtocol::GetEmailSubject(std::string& text) {
    return getText(opcode::GetEmailSubject, text);
}
int ProbeProtocol::SetEmailSubject(const std::string& text) {
    return writeString(opcode::SetEmailSubject, text);
}
int ProbeProtocol::GetEmailBody(std::string& text) {
    return getText(opcode::GetEmailBody, text);
}
int ProbeProtocol::SetEmailBody(const std::string& text) {
    return writeString(opcode::SetEmailBody, text);
}
int ProbeProtocol::GetSmtpServer(std::string& text) {
    return getText(opcode::GetSmtpServer, text);
}
int ProbeProtocol::SetSmtpServer(const std::string& text) {
    return writeString(opcode::SetSmtpServer, text);
}
int ProbeProtocol::SetSmtpServerAddress(uint32_t address) {
    return sendFields(opcode::SetSmtpServerAddress, layout::kAddress, address);
}
int ProbeProtocol::GetSmtpPort(int32_t& port) {
    // The usual SMTP port is put in place before the probe is asked.
    port = kDefaultSmtpPort;
    return queryFields(opcode::GetSmtpPort, layout::kWord, port);
}
int ProbeProtocol::SetSmtpPort(uint16_t port) {
    return sendFields(opcode::SetSmtpPort, layout::kWord, port);
}
int ProbeProtocol::GetEmailOptions(int32_t& options) {
    options = 0;
    return queryFields(opcode::GetEmailOptions, layout::kWord, options);
}
int ProbeProtocol::SetEmailOptions(uint16_t options) {
    return sendFields(opcode::SetEmailOptions, layout::kWord, options);
}

// The text is assigned just on success; after a failure the caller's old text stays, unlike with
// getText.
int ProbeProtocol::getBlockText(uint8_t opcode, std::string& text) {
    uint8_t buffer[kBlockTextBuffer] = {};
    int result = readBlock(opcode, buffer, kBlockTextBuffer);
    if (result == 0) {
        const char* chars = reinterpret_cast<const char*>(buffer);
        // The length is bounded by the buffer, so an answer without a zero byte cannot lead the
        // search past its end.
        text.assign(chars, strnlen(chars, sizeof buffer));
    }
    // Runs on failure as well, since the buffer may hold a password. A plain memset just before
    // the return could be dropped by the compiler; this call is not.
    explicit_bzero(buffer, sizeof buffer);
    return result;
}

int ProbeProtocol::setBlockText(uint8_t opcode, const std::string& text) {
    // A text that is too long is refused before anything is sent. A text of 5 characters goes out
    // as 6 bytes.
    if (text.size() > kMaxBlockText) return 1;
    // The zero byte that ends the text travels too.
    return writeBlock(opcode, reinterpret_cast<const uint8_t*>(text.c_str()),
                      static_cast<int>(text.size() + 1));
}

int ProbeProtocol::GetEmailUserName(std::string& text) {
    return getBlockText(opcode::GetEmailUserName, text);
}
int ProbeProtocol::SetEmailUserName(const std::string& text) {
    return setBlockText(opcode::SetEmailUserName, text);
}

// The scrambling is a fixed public mask, so a frame dump would show the password:
// every frame of these two transfers is withheld from the trace.
int ProbeProtocol::GetEmailPassword(std::string& text) {
    // Must be declared before the transfer and stay in scope; it is destroyed after the return
    // expression has run, so it spans the whole exchange.
    SensitiveTransfer secret;
    return getBlockText(opcode::GetEmailPassword, text);
}
int ProbeProtocol::SetEmailPassword(const std::string& text) {
    SensitiveTransfer secret;
    return setBlockText(opcode::SetEmailPassword, text);
}

// ---- Network settings

int ProbeProtocol::GetNetworkSettings(NetworkSettings& s) {
    return queryFields(opcode::GetNetworkSettings, layout::kNetworkSettings, s.address, s.port,
                       s.networkEnabled, s.dhcpEnabled);
}
// The four settings go out as one block. To change one of them, read the block first and send the
// others back as they were, or they are overwritten.
int ProbeProtocol::SetNetworkSettings(const NetworkSettings& s) {
    return sendFields(opcode::SetNetworkSettings, layout::kNetworkSettings, s.address, s.port,
                      s.networkEnabled, s.dhcpEnabled);
}
int ProbeProtocol::GetNetmaskGateway(uint32_t& mask, uint32_t& gateway) {
    return queryFields(opcode::GetNetmaskGateway, layout::kNetmaskGateway, mask, gateway);
}
int ProbeProtocol::SetNetmaskGateway(uint32_t mask, uint32_t gateway) {
    return sendFields(opcode::SetNetmaskGateway, layout::kNetmaskGateway, mask, gateway);
}
int ProbeProtocol::GetDnsServer(uint32_t& address) {
    return queryFields(opcode::GetDnsServer, layout::kAddress, address);
}
int ProbeProtocol::SetDnsServer(uint32_t address) {
    return sendFields(opcode::SetDnsServer, layout::kAddress, address);
}

// ---- Maintenance and firmware update

int ProbeProtocol::CommitSettings() {
    return simpleCommand(opcode::CommitSettings);
}
int ProbeProtocol::ResetProbe() {
    return simpleCommand(opcode::ResetProbe);
}
int ProbeProtocol::RecoveryConnect() {
    return simpleCommand(opcode::RecoveryConnect);
}
int ProbeProtocol::EraseFlash() {
    return simpleCommand(opcode::EraseFlash);
}

// A block holds at most 59 bytes, as 7 + 59 fills the 66-byte frame. A longer length is cut
// without notice in the result, so callers must split: 100 bytes go as 59 at the offset and 41 at
// the offset plus 59. A negative length counts as 0.
int ProbeProtocol::WriteImageBlock(uint32_t offset, const uint8_t* data, int length) {
    const int n = std::clamp(length, 0, layout::kImageBlockMax);
    Frame request = makeRequest(opcode::WriteImageBlock);
    putField(request, layout::kImageBlock[0], offset);
    putField(request, layout::kImageBlock[1], n);
    // With nothing to copy the data pointer is not used, so it may then be null.
    if (n > 0) std::memcpy(request.data() + layout::kImageBlockData, data, static_cast<size_t>(n));
    Frame answer{};
    return transact(request, answer);
}

// The result tells whether the exchange worked; the probe's verdict is the separate byte in
// notVerified, so callers must look at both.
int ProbeProtocol::VerifyImage(int32_t& notVerified) {
    return queryFields(opcode::VerifyImage, layout::kVerifyImage, notVerified);
}

}  // namespace kerrova
