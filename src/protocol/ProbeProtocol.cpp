#include "protocol/ProbeProtocol.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"
#include "base/TraceLog.h"
#include "protocol/Opcodes.h"

namespace kerrova {

ProbeProtocol::ProbeProtocol(CommController* transport) : transport(transport) {
    // The e-mail account's frames carry the user name and the password under a fixed
    // public mask: no dump may show them, whenever they arrive.
    for (uint8_t op : {opcode::GetEmailUserName, opcode::SetEmailUserName, opcode::GetEmailPassword,
                       opcode::SetEmailPassword})
        tracelog::withholdOpcode(op);
}

uint8_t ProbeProtocol::nextSequence() {
    ++sequence;
    if (sequence == 0) sequence = 1;
    return sequence;
}

int ProbeProtocol::sendFrame(const Frame& frame) {
    return transport->send(frame.data(), kFrameSize);
}

int ProbeProtocol::openLink(bool synchronise) {
    if (transport->state == CommState::Open) return 0;
    if (transport->open() < 0) return 1;
    if (synchronise && !skipSync && sync() != 0) {
        transport->close();
        return 1;
    }
    return 0;
}

int ProbeProtocol::resumeCutRead(Frame& answer) {
    // Waiting for the cut read's answer does what the synchronising exchange would,
    // without a request the probe would take as a new one.
    if (openLink(false) != 0) return 1;
    const int result = awaitAnswer(cutRequest_, answer, retries);
    if (result == 0) {
        cutRead_ = false;
        if (logObserver != nullptr) logObserver->resent();
    } else if (result < 0) {
        // Refused: what the first sending did is not known.
        loseCutRead();
    }
    return result;
}

void ProbeProtocol::loseCutRead() {
    cutRead_ = false;
    recoveredRead_ = false;
    cutReadLost_ = true;
    if (logObserver != nullptr) logObserver->positionLost();
}

int ProbeProtocol::transact(Frame& request, Frame& answer) {
    if (transport == nullptr) return 1;
    transport->abortFlag = &abortRequested;
    if (cutRead_) {
        // The probe remembers only its last request: the cut read goes first, before
        // any other request makes it forget, and its record is kept for the next read.
        Frame recovered{};
        const int result = resumeCutRead(recovered);
        if (result == 1) {
            if (abortRequested || transport->state != CommState::Open) return 1;
            // Not answered: the request itself still goes, once, so that a probe that
            // never answers a log read (a boot loader) does not hold every other
            // command, while a silent probe costs one wait more than before. Once it
            // has gone, the cut read can no longer be sent again: a probe that only
            // stalled carries out both in turn, then takes the cut read's next
            // sending as a new read and hands out the record after the one it gave.
            request[kSequenceByte] = nextSequence();
            loseCutRead();
            return awaitAnswer(request, answer, 1);
        }
        recoveredRead_ = result == 0;
        recoveredAnswer_ = recovered;
    }
    if (openLink(true) != 0) return 1;
    request[kSequenceByte] = nextSequence();
    return awaitAnswer(request, answer, retries);
}

bool ProbeProtocol::takeCutReadLost() {
    const bool lost = cutReadLost_;
    cutReadLost_ = false;
    return lost;
}

int ProbeProtocol::awaitAnswer(const Frame& request, Frame& answer, int waits) {
    if (sendFrame(request) < 0) return 1;
    if (waits <= 0) return 1;

    int attempts = 0;
    for (;;) {
        if (abortRequested) return 1;
        bool crcAttempt = false;
        for (;;) {
            answer.fill(0);
            int got = transport->receive(answer.data(), kFrameSize, timeoutMs);
            if (got < 0) return 1;
            if (got == 0) break;
            if (answer[kOpcodeByte] == CrcErrorAnswer) {
                TraceLog("CRC error detected.  Resend\r\n");
                crcAttempt = true;
                break;
            }
            if (answer[kOpcodeByte] == NakAnswer) {
                TraceLog("NAK_RESP seq=0x%02X\r\n", answer[kSequenceByte]);
                return -1;
            }
            if (answer[kSequenceByte] == request[kSequenceByte]) return 0;
            // A late answer to an earlier request: wait afresh for ours, unless told to
            // give up (a probe that keeps sending strays must not hold the exchange).
            if (abortRequested) return 1;
        }
        if (!abortRequested && sendFrame(request) < 0) return 1;
        if (!crcAttempt) ++attempts;
        if (attempts >= waits) return 1;
    }
}

int ProbeProtocol::readLogExchange(uint8_t opcode, Frame& answer) {
    if (transport == nullptr) return 1;
    transport->abortFlag = &abortRequested;
    if (recoveredRead_) {
        recoveredRead_ = false;
        if (cutRequest_[kOpcodeByte] == opcode) {
            answer = recoveredAnswer_;
            return 0;
        }
    }
    if (cutRead_ && cutRequest_[kOpcodeByte] == opcode) return resumeCutRead(answer);
    Frame request = makeRequest(opcode);
    const int result = transact(request, answer);
    if (result == 1 && request[kSequenceByte] != 0) {
        // Sent, perhaps carried out, its answer not seen: the same request is sent
        // again before any other, and the probe answers it with the same record.
        cutRead_ = true;
        cutRequest_ = request;
    }
    return result;
}

void ProbeProtocol::forgetCutRead() {
    cutRead_ = false;
    recoveredRead_ = false;
    cutReadLost_ = false;
}

int ProbeProtocol::sync() {
    if (skipSync) return 0;
    Frame request = makeRequest(opcode::GetSerialNumber);
    request[kSequenceByte] = nextSequence();
    if (sendFrame(request) < 0) return -1;
    Frame answer{};
    for (;;) {
        int got = transport->receive(answer.data(), kFrameSize, kSyncTimeoutMs);
        if (got <= 0) return -1;
        if (answer[kSequenceByte] == request[kSequenceByte]) return 0;
        if (abortRequested) return -1;
    }
}

size_t ProbeProtocol::fillTextPiece(Frame& request, const std::string& text, size_t position) {
    request[2] = static_cast<uint8_t>(position);
    size_t copied = 0;
    while (copied < kStringPiece && position + copied < text.size()) {
        request[3 + copied] = static_cast<uint8_t>(text[position + copied]);
        ++copied;
    }
    return copied;
}

int ProbeProtocol::writeString(uint8_t opcode, const std::string& text) {
    // Past this the one-byte offset would wrap and overwrite the start of the text.
    if (text.size() > kMaxStringLength) return 1;
    for (size_t position = 0;; position += kStringPiece) {
        Frame request = makeRequest(opcode);
        size_t copied = fillTextPiece(request, text, position);
        Frame answer{};
        int result = transact(request, answer);
        if (result != 0) return result;
        if (copied < kStringPiece) return 0;
    }
}

int ProbeProtocol::readString(uint8_t opcode, std::string& text) {
    size_t appended = 0;
    for (;;) {
        Frame request = makeRequest(opcode);
        request[2] = static_cast<uint8_t>(appended);
        Frame answer{};
        int result = transact(request, answer);
        if (result != 0) return result;
        for (int i = 3; i <= 9; ++i) {
            if (answer[i] == 0) return 0;
            // A probe that never ends its text: the one-byte offset cannot go further.
            if (appended == kMaxStringLength) return 1;
            text.push_back(static_cast<char>(answer[i]));
            ++appended;
        }
    }
}

int ProbeProtocol::readBlock(uint8_t opcode, uint8_t* buffer, int length) {
    int count = 0;
    while (count < length) {
        Frame request = makeRequest(opcode);
        request[2] = static_cast<uint8_t>(count);
        Frame answer{};
        int result = transact(request, answer);
        if (result != 0) return result;
        scrambleBlockFrame(answer);
        int n = answer[3];
        if (n > kBlockPiece) return n;
        if (n == 0) return 0;
        int take = std::min(n, length - count);
        std::memcpy(buffer + count, answer.data() + 4, static_cast<size_t>(take));
        count += take;
    }
    return 0;
}

int ProbeProtocol::writeBlock(uint8_t opcode, const uint8_t* data, int length) {
    int position = 0;
    while (position < length) {
        int n = std::min(length - position, kBlockPiece);
        Frame request = makeRequest(opcode);
        request[2] = static_cast<uint8_t>(position);
        request[3] = static_cast<uint8_t>(n);
        std::memcpy(request.data() + 4, data + position, static_cast<size_t>(n));
        scrambleBlockFrame(request);
        Frame answer{};
        int result = transact(request, answer);
        if (result != 0) return result;
        position += n;
    }
    return 0;
}

int ProbeProtocol::GetSerialNumber(int32_t& serial) {
    serial = -1;
    Frame request = makeRequest(opcode::GetSerialNumber);
    Frame answer{};
    int result = transact(request, answer);
    if (result == 0) serial = getS32(answer.data() + 2);
    return result;
}

int ProbeProtocol::GetFirmwareVersion(char* buffer, size_t size) {
    Frame request = makeRequest(opcode::GetFirmwareVersion);
    Frame answer{};
    int result = transact(request, answer);
    if (result == 0 && buffer != nullptr && size > 0) {
        const uint8_t* text = answer.data() + 2;
        size_t n = 0;
        while (n + 1 < size && n < kFrameSize - 2 && text[n] != 0) {
            buffer[n] = static_cast<char>(text[n]);
            ++n;
        }
        buffer[n] = '\0';
    }
    return result;
}

}  // namespace kerrova
