#include "PtyProbeServer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/writeWithin.h"

namespace kerrova::sim {

namespace {

bool isSpecial(uint8_t b) {
    return b == SerialFramer::kStartMarker || b == SerialFramer::kEndMarker ||
           b == SerialFramer::kEscape;
}

// Applies to one sendBytes call, so noise and the answer after it each have their own limit.
constexpr int kSendLimitMs = 1000;

// NoiseKinds is the number of kinds and serves as the modulus; a draw of NoNoise sends the answer
// alone.
enum Noise { NoNoise, StrayBytes, BrokenFrame, BadCrc, NoiseKinds };

}  // namespace

PtyProbeServer::PtyProbeServer(ProbeSimulator& simulator, bool noise, uint32_t seed)
    : simulator_(simulator), noise_(noise), random_(seed) {}

// A std::thread that is still joinable when destroyed ends the whole process, so it is joined
// here.
PtyProbeServer::~PtyProbeServer() {
    stop();
}

// Nothing is stored in the members until every setup step has succeeded; on an early return the
// local descriptors close themselves. A server already running is left as it is.
bool PtyProbeServer::start() {
    if (thread_.joinable()) return false;
    int master = -1, slave = -1;
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    UniqueFd masterFd(master), slaveFd(slave);
    UniqueFd stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stopFd.valid()) return false;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Raw from the start: a cooked line would echo answers back as requests
    // whenever no program has the port open.
    termios settings{};
    if (::tcgetattr(slave, &settings) != 0) return false;
    ::cfmakeraw(&settings);
    if (::tcsetattr(slave, TCSANOW, &settings) != 0) return false;

    master_ = std::move(masterFd);
    slave_ = std::move(slaveFd);
    stop_ = std::move(stopFd);
    path_ = name;
    // Drops a half-received frame left from an earlier run, before the new thread starts using the
    // framer.
    framer_.reset();
    thread_ = std::thread([this] { serve(); });
    return true;
}

void PtyProbeServer::stop() {
    if (!thread_.joinable()) return;
    uint64_t one = 1;
    // The eventfd is never read back, so it stays readable and every later wait in the thread ends
    // at once too.
    [[maybe_unused]] ssize_t w = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
    master_.reset();
    slave_.reset();
    stop_.reset();
}

bool PtyProbeServer::waitForStop(int ms) {
    pollfd fd{stop_.get(), POLLIN, 0};
    return ::poll(&fd, 1, ms) > 0;
}

void PtyProbeServer::serve() {
    uint8_t bytes[512];
    for (;;) {
        pollfd fds[2] = {{master_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        // A stalled probe leaves its requests waiting on the line, and takes them after.
        if (const int stalled = simulator_.stallRemainingMs(); stalled > 0) {
            if (waitForStop(stalled)) return;
            continue;
        }
        ssize_t got = ::read(master_.get(), bytes, sizeof bytes);
        if (got <= 0) {
            // EIO while no side holds the port cannot happen (the slave is held),
            // but must not spin if it does.
            if (got < 0 && errno != EAGAIN && errno != EINTR && waitForStop(10)) return;
            continue;
        }
        // One byte at a time, so that two requests read together both count.
        for (ssize_t i = 0; i < got; ++i) {
            auto payload = framer_.feed(bytes[i]);
            if (!payload || payload->size() != static_cast<size_t>(kFrameSize)) continue;
            Frame request{};
            std::memcpy(request.data(), payload->data(), kFrameSize);
            answer(request);
        }
    }
}

void PtyProbeServer::answer(const Frame& request) {
    Frame answers[2];
    int n = simulator_.respond(request, answers);
    // Waited once for all frames, on the reading thread, so later requests stay queued meanwhile.
    // A stop during the wait drops the answers.
    if (n > 0 && simulator_.answerDelayMs() > 0 && waitForStop(simulator_.answerDelayMs())) return;
    for (int i = 0; i < n; ++i) {
        uint8_t line[SerialFramer::kMaxEncodedSize];
        int length = framer_.encode(answers[i].data(), kFrameSize, line, sizeof line);
        if (length < 0) continue;
        if (noise_) sendNoise(line, length);
        sendBytes(line, length);
    }
}

void PtyProbeServer::sendNoise(const uint8_t* line, int length) {
    uint8_t noise[SerialFramer::kMaxEncodedSize];
    int count = 0;
    switch (random_() % NoiseKinds) {
        case StrayBytes:
            count = 1 + static_cast<int>(random_() % 8);
            for (int i = 0; i < count; ++i) noise[i] = static_cast<uint8_t>(random_());
            break;
        // A 20-byte line yields 1 to 19 bytes, so its last byte is always missing.
        case BrokenFrame:
            // The start of a frame that never ends.
            count = 1 + static_cast<int>(random_() % static_cast<unsigned>(length - 1));
            std::memcpy(noise, line, static_cast<size_t>(count));
            break;
        case BadCrc: {
            // The same frame with one plain byte flipped: its CRC no longer fits.
            std::memcpy(noise, line, static_cast<size_t>(length));
            for (int i = 2; i < length - 1; ++i) {
                uint8_t flipped = static_cast<uint8_t>(noise[i] ^ 0x01);
                // Changing a marker, an escape or an escaped byte would alter the framing itself.
                // 0x41 becoming 0x40, say, leaves it intact if neither is special; if no byte
                // qualifies, count stays 0 and nothing is sent.
                if (!isSpecial(noise[i]) && !isSpecial(flipped) &&
                    noise[i - 1] != SerialFramer::kEscape) {
                    noise[i] = flipped;
                    count = length;
                    break;
                }
            }
            break;
        }
        default:
            break;
    }
    if (count > 0) sendBytes(noise, count);
}

void PtyProbeServer::sendBytes(const uint8_t* bytes, int count) {
    // A program that stops reading must not hold the simulator up for long.
    writeWithin(master_.get(), bytes, count, stop_.get(), kSendLimitMs);
}

}  // namespace kerrova::sim
