/*
 * Plays the probe's side of a firmware update. eraseFlash starts an empty image, writeImageBlock
 * fills it, verifyImage judges it by its own header, and restartFirmware takes over its version
 * text and begins the silence that firmwareSilent reports. The state is kept in ProbeState's
 * firmware member, where imageVerified ties the steps together: an erase, a further block or a
 * restart clears it, and only another verify sets it again.
 */
#include "FirmwareHandlers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ByteOrder.h"
#include "link/crc16.h"
#include "protocol/CommandLayouts.h"
#include "protocol/Opcodes.h"

namespace kerrova::sim {

namespace {

using Clock = std::chrono::steady_clock;

// The largest image the probe's flash holds.
constexpr size_t kMaxImage = 1 << 20;
constexpr size_t kImageHeader = 64;
constexpr size_t kVersionOffset = 36;
constexpr size_t kVersionSize = 8;
// What erased flash reads as, where no block was written.
constexpr uint8_t kErasedByte = 0xFF;

// Nothing changes and the answer gets no fields; returning true is all it takes to accept the
// request.
bool recoveryConnect(ProbeState&, const Frame&, Frame&) {
    return true;
}

bool eraseFlash(ProbeState& state, const Frame&, Frame&) {
    FirmwareState& f = state.firmware;
    f.erased = true;
    f.imageVerified = false;
    f.image.clear();
    f.answerDelayMs = f.eraseMs;
    return true;
}

// Each block lands at its own offset, so a block sent twice changes nothing.
bool writeImageBlock(ProbeState& state, const Frame& request, Frame&) {
    FirmwareState& f = state.firmware;
    const uint32_t offset = static_cast<uint32_t>(getField(request, layout::kImageBlock[0]));
    const size_t n = static_cast<size_t>(getField(request, layout::kImageBlock[1]));
    // Blocks are refused until an erase has been seen. A block may end exactly at the limit: one
    // byte at offset 1,048,575 fits, one at 1,048,576 does not. Testing offset alone first keeps
    // the sum small.
    if (!f.erased || n > static_cast<size_t>(layout::kImageBlockMax) || offset > kMaxImage ||
        offset + n > kMaxImage)
        return false;
    // The image only grows. A block of 32 bytes at offset 64 of an empty image makes it 96 long,
    // with the first 64 reading as erased until their own block comes.
    if (f.image.size() < offset + n) f.image.resize(offset + n, kErasedByte);
    const uint8_t* data = request.data() + layout::kImageBlockData;
    std::copy(data, data + n, f.image.begin() + offset);
    f.imageVerified = false;
    return true;
}

uint16_t imageCrc(const uint8_t* data, size_t n) {
    return crc16(data, static_cast<int>(n), 0);
}

// Checked by the image's own header: its CRC, the data length and the data CRC.
bool imageSound(const std::vector<uint8_t>& image) {
    if (image.size() < kImageHeader) return false;
    const uint8_t* h = image.data();
    // Bytes 0 to 61 are covered by the CRC at 62, so the length at 44 and the data CRC at 52 are
    // checked with them. The length leaves out the header: an image of 1,064 bytes must say 1,000.
    return imageCrc(h, 62) == getU16(h + 62) && getU32(h + 44) == image.size() - kImageHeader &&
           imageCrc(h + kImageHeader, image.size() - kImageHeader) == getU16(h + 52);
}

bool verifyImage(ProbeState& state, const Frame&, Frame& answer) {
    FirmwareState& f = state.firmware;
    f.imageVerified = f.erased && !f.verifyFails && imageSound(f.image);
    // A failed check is still an accepted request: the result travels in the field, 0 for verified
    // and 1 for not, and the handler returns true.
    putField(answer, layout::kVerifyImage[0], f.imageVerified ? 0 : 1);
    return true;
}

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "kerrova-probe-sim: %s (see --help)\n", message.c_str());
    std::exit(2);
}

int milliseconds(const std::string& option, const char* text) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // errno catches overflow, end == text a value without digits, and *end trailing characters as
    // in 5s. The upper limit is ten minutes.
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 600000)
        usageError("bad value for " + option + ": " + text);
    return static_cast<int>(value);
}

}  // namespace

const char* const kFirmwareOptionsHelp =
    "Firmware update (EraseFlash, WriteImageBlock at its offset, VerifyImage by the\n"
    "image's own CRCs, ResetProbe starting a verified image with its version text):\n"
    "  --reset-silence-ms N  after a ResetProbe that starts a new image, answer nothing\n"
    "                      for N ms (default 3000)\n"
    "  --erase-ms N        EraseFlash answers only after N ms\n"
    "  --verify-fails      VerifyImage always reports the image as not verified\n";

void addFirmwareHandlers(HandlerTable& table) {
    table[opcode::RecoveryConnect] = recoveryConnect;
    table[opcode::EraseFlash] = eraseFlash;
    table[opcode::WriteImageBlock] = writeImageBlock;
    table[opcode::VerifyImage] = verifyImage;
}

void restartFirmware(ProbeState& state) {
    FirmwareState& f = state.firmware;
    // A reset without a verified image keeps the old version and causes no silence.
    if (!f.imageVerified) return;
    const char* version = reinterpret_cast<const char*>(f.image.data() + kVersionOffset);
    // imageSound let only images of 64 bytes or more through, so bytes 36 to 43 exist. strnlen
    // stops at 8, because the text may fill its field without a zero byte.
    state.firmwareVersion.assign(version, strnlen(version, kVersionSize));
    f.imageVerified = false;
    f.silentUntil = Clock::now() + std::chrono::milliseconds(f.resetSilenceMs);
}

bool firmwareSilent(const ProbeState& state) {
    return Clock::now() < state.firmware.silentUntil;
}

// value is called only for options that have one, since calling it may use up the next argument.
bool parseFirmwareOption(const std::string& arg, const std::function<const char*()>& value,
                         FirmwareState& firmware) {
    if (arg == "--reset-silence-ms")
        firmware.resetSilenceMs = milliseconds(arg, value());
    else if (arg == "--erase-ms")
        firmware.eraseMs = milliseconds(arg, value());
    else if (arg == "--verify-fails")
        firmware.verifyFails = true;
    else
        return false;
    return true;
}

}  // namespace kerrova::sim
