#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "link/CommController.h"
#include "protocol/FieldLayout.h"
#include "protocol/Frame.h"
#include "protocol/LogReadObserver.h"
#include "protocol/LogRecord.h"

namespace kerrova {

class DeviceIntf;

// The answer record of GetReadings.
struct Readings {
    int32_t voltage = 0;           // tenths of a volt
    int32_t frequency = 0;         // tenths of a hertz
    int32_t temperature = -1;      // degrees Fahrenheit
    int32_t loggingSuspended = 0;  // logging stopped until the next power-on
};

struct NetworkSettings {
    uint32_t address = 0;  // first dotted number in the top byte
    uint16_t port = 0;
    int32_t networkEnabled = 0;  // 1 or 0
    int32_t dhcpEnabled = 0;     // 1 or 0
};

// E-mail option bits.
namespace email {
constexpr uint16_t kIncludeLocation = 1;
constexpr uint16_t kIncludeMeasurements = 2;
constexpr uint16_t kAuthentication = 4;
}  // namespace email

// The exchange with one probe: one 66-byte request, the answer with the same
// sequence number. Commands return 0 (answered), -1 (refused) or 1 (failed).
class ProbeProtocol {
  public:
    // Answer waits per exchange and the length of one wait.
    static constexpr int kDefaultRetries = 3;
    static constexpr int kDefaultTimeoutMs = 200;
    // The wait of the synchronising exchange made after opening the link.
    static constexpr int kSyncTimeoutMs = 200;
    // Texts read from or written to a probe never grow past this; the offset is
    // one byte wide.
    static constexpr size_t kMaxStringLength = 255;
    // Data bytes per block-transfer frame, characters per text-transfer frame.
    static constexpr int kBlockPiece = 6;
    static constexpr int kStringPiece = 7;

    explicit ProbeProtocol(CommController* transport);
    ProbeProtocol(const ProbeProtocol&) = delete;
    ProbeProtocol& operator=(const ProbeProtocol&) = delete;

    int transact(Frame& request, Frame& answer);
    int sync();

    int writeString(uint8_t opcode, const std::string& text);
    int readString(uint8_t opcode, std::string& text);
    int readBlock(uint8_t opcode, uint8_t* buffer, int length);
    int writeBlock(uint8_t opcode, const uint8_t* data, int length);

    // serial is preset to -1 and receives answer bytes 2..5 as a signed number.
    int GetSerialNumber(int32_t& serial);
    // At most size - 1 characters of the version text, zero-terminated.
    int GetFirmwareVersion(char* buffer, size_t size);

    // Presets on failure are given with each command; without one the outputs
    // are left as they were.

    // Identity and clock.
    int SetSerialNumber(uint32_t serial);
    // Sets the probe clock from the computer's (UTC fields and the zone's standard
    // offset in hours west); -1 without sending when the clock cannot be read.
    int SetTime();
    // The probe clock in probe seconds (since 2000-01-01).
    int GetClock(uint32_t& timeStamp);
    // The probe clock as text (preset empty); 1 when it cannot be made into text.
    int GetTime(char* text, size_t size);

    // Live values. GetReadings presets the temperature to -1; the single readers
    // preset their value to -1 (the temperature then read unsigned).
    int GetReadings(Readings& readings);
    int GetVoltageReading(int32_t& tenths);
    int GetFrequencyReading(int32_t& tenths);
    int GetTemperatureReading(int32_t& fahrenheit);
    // 65535: no external sensor. Preset -1.
    int GetExternalTemperature(int32_t& fahrenheit);
    // "value at time" texts; 1 when the time stamp cannot be made into text.
    int GetVoltageMax(char* text, size_t size);
    int GetVoltageMin(char* text, size_t size);
    int GetFrequencyMax(char* text, size_t size);
    int GetFrequencyMin(char* text, size_t size);
    int GetTemperatureMax(char* text, size_t size);
    int GetTemperatureMin(char* text, size_t size);
    int ResetMaxMin();

    // Event log. A read from the start (StartLogRead, RewindLog) or past an end of
    // log may go on for at most maxLogRecords entries before the next end of log;
    // further reads fail (1) without a frame sent, so that a probe that answers
    // without end cannot hold a reader or fill its memory.
    //
    // A log read whose answer never came (a silent or lossy link, a cancel) is sent
    // again, with its sequence number, before any other request: the probe answers a
    // resend with the record it gave the first time, so that record is not skipped.
    // Its answer is handed to the next read of the same kind; RewindLog, StartLogRead
    // and ClearLog forget it.
    int ReadFlashEntry(Frame& answer);
    int RewindLog();
    int ReadLogRecord(LogRecord& record);
    int StartLogRead(int32_t& value);
    int ClearLog();
    int SuspendLogging();
    // Whether a cut log read waits to be sent again.
    bool readCut() const { return cutRead_; }
    // Whether a cut log read was given up since the last call: the probe answered
    // another request first, so the record it may have handed out is not known.
    bool takeCutReadLost();
    void forgetCutRead();

    // Alarm settings; the gets preset high and low to -1.
    int GetVoltageLimits(int32_t& high, int32_t& low, int32_t& enabled);
    int SetVoltageLimits(int32_t high, int32_t low, bool enabled);
    int GetFrequencyLimits(int32_t& high, int32_t& low, int32_t& enabled);
    int SetFrequencyLimits(int32_t high, int32_t low, bool enabled);
    int GetTemperatureLimits(int32_t& high, int32_t& low, int32_t& enabled,
                             int32_t& logVoltageNightly);
    int SetTemperatureLimits(int32_t high, int32_t low, bool enabled, bool logVoltageNightly);
    int GetExternalTemperatureLimits(int32_t& high, int32_t& low, int32_t& enabled);
    int SetExternalTemperatureLimits(int32_t high, int32_t low, bool enabled);
    // 1 normally closed, 0 normally open; preset -1.
    int GetDigitalInputPolarity(int32_t& polarity);
    int SetDigitalInputPolarity(uint8_t polarity);

    // Calibration.
    int GetVoltageCalibration(uint32_t& multiplier, int32_t& adder);
    int SetVoltageCalibration(uint32_t multiplier, int32_t adder, bool highMainsRange);
    int GetTemperatureCalibration(uint32_t& multiplier, int32_t& adder);
    int SetTemperatureCalibration(uint32_t multiplier, int32_t adder);
    int GetExternalTemperatureCalibration(uint32_t& multiplier, int32_t& adder);
    int SetExternalTemperatureCalibration(uint32_t multiplier, int32_t adder);

    // Location: at most size - 1 characters, always terminated.
    int GetLocation(char* buffer, size_t size);
    // Ends early when the probe's echo of a piece holds a zero byte.
    int SetLocation(const std::string& text);

    // E-mail texts. The gets replace text with what the probe holds; on failure
    // it keeps the characters read so far.
    int GetEmailAddress1(std::string& text);
    int SetEmailAddress1(const std::string& text);
    int GetEmailAddress2(std::string& text);
    int SetEmailAddress2(const std::string& text);
    int GetReplyToAddress(std::string& text);
    int SetReplyToAddress(const std::string& text);
    int GetEmailSubject(std::string& text);
    int SetEmailSubject(const std::string& text);
    int GetEmailBody(std::string& text);
    int SetEmailBody(const std::string& text);
    int GetSmtpServer(std::string& text);
    int SetSmtpServer(const std::string& text);
    // 0 when the server text is not a dotted address.
    int SetSmtpServerAddress(uint32_t address);
    // Preset 25.
    int GetSmtpPort(int32_t& port);
    int SetSmtpPort(uint16_t port);
    // Preset 0.
    int GetEmailOptions(int32_t& options);
    int SetEmailOptions(uint16_t options);
    // Scrambled block transfers; the text is replaced only on success. A text of
    // more than kMaxBlockText characters is not sent (result 1).
    int GetEmailUserName(std::string& text);
    int SetEmailUserName(const std::string& text);
    // As the user name; their frames are withheld from the trace.
    int GetEmailPassword(std::string& text);
    int SetEmailPassword(const std::string& text);

    // Network settings.
    int GetNetworkSettings(NetworkSettings& settings);
    int SetNetworkSettings(const NetworkSettings& settings);
    int GetNetmaskGateway(uint32_t& mask, uint32_t& gateway);
    int SetNetmaskGateway(uint32_t mask, uint32_t gateway);
    int GetDnsServer(uint32_t& address);
    int SetDnsServer(uint32_t address);

    // Maintenance and firmware update.
    int CommitSettings();
    int ResetProbe();
    int RecoveryConnect();
    int EraseFlash();
    // Sends the first min(length, 59) bytes at the offset.
    int WriteImageBlock(uint32_t offset, const uint8_t* data, int length);
    // notVerified receives answer byte 2: non-zero means the image did not verify.
    int VerifyImage(int32_t& notVerified);

    // Log records and their texts.
    int formatTimestamp(uint32_t timeStamp, std::string& text);
    // Reads the next raw entry of an original probe into its line (text is
    // emptied first). 0 an entry was handled, 1 no further entry or failure,
    // -1 refused. When fields is given, it receives the entry behind a non-empty line
    // in the form of a NET record.
    int readFlashEntry(const DeviceIntf* intf, bool celsius, bool fromStart, bool& clearedSeen,
                       std::string& text, LogRecord* fields = nullptr);
    // Set by readFlashEntry when its result 1 was the end of the log rather than a
    // failed exchange (the result alone does not tell them apart).
    bool endOfLogSeen = false;
    void formatFlashEntry(const DeviceIntf* intf, bool celsius, const Frame& answer,
                          std::string& text) const;

    // The block buffer of the user name and password reads.
    static constexpr int kBlockTextBuffer = 256;
    // Characters of a block text: with its zero byte it must fit a one-byte position.
    static constexpr size_t kMaxBlockText = 254;

    // The most log entries a probe can hold: StartLogRead reports the count in 16
    // bits, so a log never holds more than 65535. The rest is margin for the
    // entries logged while a long read runs.
    static constexpr int32_t kMaxLogRecords = 70000;

    CommController* transport;
    // The version text of the probe, for its time stamps; set by the device that
    // holds this exchange. Without it no time stamp can be formatted.
    const std::string* firmwareVersion = nullptr;
    bool lookAheadPending = false;
    Frame lookAheadSlot{};
    uint8_t sequence = 1;
    int32_t retries = kDefaultRetries;
    int32_t timeoutMs = kDefaultTimeoutMs;
    bool skipSync = false;
    int32_t maxLogRecords = kMaxLogRecords;
    std::atomic<bool> abortRequested{false};
    // Told of every log read (see LogReadObserver); set by the device that holds
    // this exchange.
    LogReadObserver* logObserver = nullptr;

  private:
    void loseCutRead();
    // A rewind of the stream: the observer's calls around the request itself.
    int rewind(LogStream stream, const std::function<int()>& request);
    void notifyHandedOut(LogStream stream, const Frame& answer);
    // Log entries read since the read began or since the last end of log.
    int32_t logRecordsRead_ = 0;
    bool logReadEnds();

    // A log read sent without its answer seen, and the answer its resend got when
    // another request came first.
    bool cutRead_ = false;
    Frame cutRequest_{};
    bool recoveredRead_ = false;
    Frame recoveredAnswer_{};
    bool cutReadLost_ = false;
    int openLink(bool synchronise);
    int resumeCutRead(Frame& answer);
    int readLogExchange(uint8_t opcode, Frame& answer);
    // Sends the request as it is and waits for its answer, at most waits times,
    // sending it again on each time-out.
    int awaitAnswer(const Frame& request, Frame& answer, int waits);

    uint8_t nextSequence();
    int sendFrame(const Frame& frame);

    // A request carrying the given fields, everything else zero.
    int exchange(uint8_t opcode, Frame& answer, const Field* fields = nullptr,
                 const int64_t* values = nullptr, size_t count = 0);
    int simpleCommand(uint8_t opcode);

    template <size_t N, typename... V>
    int sendFields(uint8_t opcode, const Layout<N>& layout, V... values) {
        static_assert(sizeof...(V) == N, "one value per field");
        const int64_t v[N] = {static_cast<int64_t>(values)...};
        Frame answer{};
        return exchange(opcode, answer, layout.data(), v, N);
    }

    template <size_t N, typename... Out>
    int queryFields(uint8_t opcode, const Layout<N>& layout, Out&... out) {
        static_assert(sizeof...(Out) == N, "one output per field");
        Frame answer{};
        int result = exchange(opcode, answer);
        if (result == 0) {
            size_t i = 0;
            ((out = static_cast<Out>(getField(answer, layout[i++]))), ...);
        }
        return result;
    }

    // Byte 2 the position, bytes 3..9 up to 7 characters of text from it; the
    // zero byte after a last character is already in place. Returns the count.
    static size_t fillTextPiece(Frame& request, const std::string& text, size_t position);

    int readField(uint8_t opcode, Field field, int32_t& value);
    int getExtreme(uint8_t opcode, bool tenths, char* text, size_t size);
    int getText(uint8_t opcode, std::string& text);
    int getBlockText(uint8_t opcode, std::string& text);
    int setBlockText(uint8_t opcode, const std::string& text);
};

// A zero frame carrying the opcode.
inline Frame makeRequest(uint8_t opcode) {
    Frame frame{};
    frame[kOpcodeByte] = opcode;
    return frame;
}

}  // namespace kerrova
