#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/CommController.h"
#include "protocol/Frame.h"

namespace kerrova {

class ProbeDevice;

// The exchange with one probe: one 66-byte request, the answer with the same
// sequence number. Commands return 0 (answered), -1 (refused) or 1 (failed).
class ProbeProtocol {
public:
    // Answer waits per exchange and the length of one wait.
    static constexpr int kDefaultRetries = 3;
    static constexpr int kDefaultTimeoutMs = 200;
    // The wait of the synchronising exchange made after opening the link.
    static constexpr int kSyncTimeoutMs = 200;
    // Texts read from a probe never grow past this; the offset is one byte wide.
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

    CommController* transport;
    ProbeDevice* device = nullptr;
    bool lookAheadPending = false;
    Frame lookAheadSlot{};
    uint8_t sequence = 1;
    int32_t retries = kDefaultRetries;
    int32_t timeoutMs = kDefaultTimeoutMs;
    bool skipSync = false;
    std::atomic<bool> abortRequested{false};

private:
    uint8_t nextSequence();
    int sendFrame(const Frame& frame);
};

// A zero frame carrying the opcode.
inline Frame makeRequest(uint8_t opcode) {
    Frame frame{};
    frame[kOpcodeByte] = opcode;
    return frame;
}

}  // namespace kerrova
