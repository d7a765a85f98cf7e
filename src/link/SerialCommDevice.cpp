#include "link/SerialCommDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/TraceLog.h"
#include "base/writeWithin.h"

namespace kerrova {

namespace {

void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(SerialCommDevice::kSettleMs));
}

}  // namespace

SerialCommDevice::SerialCommDevice(std::string portNumber) : portNumber(std::move(portNumber)) {}

SerialCommDevice::~SerialCommDevice() {
    close();
}

int SerialCommDevice::deviceOpen() {
    if (portNumber.empty()) return -1;
    UniqueFd fd(::open(portNumber.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return -1;
    // TIOCEXCL keeps other programs out, but not root: the lock keeps out a second
    // user of ours running as root, and a flag already set means another program
    // holds the port. A refused open leaves the holder's flag as it found it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return -1;
    int alreadyExclusive = 0;
    if (::ioctl(fd.get(), TIOCGEXCL, &alreadyExclusive) == 0 && alreadyExclusive != 0) return -1;
    if (::ioctl(fd.get(), TIOCEXCL) != 0) return -1;
    termios settings{};
    if (::tcgetattr(fd.get(), &settings) != 0) {
        ::ioctl(fd.get(), TIOCNXCL);
        return -1;
    }
    ::tcflush(fd.get(), TCIOFLUSH);
    saved_ = settings;
    port_ = std::move(fd);
    framer_.reset();
    pendingStart_ = pendingEnd_ = 0;
    return 0;
}

int SerialCommDevice::configureLine() {
    // Runs between open and the first read; a close from another thread meanwhile
    // must not release the descriptor under it.
    InUse inUse(*this);
    if (!inUse || !port_.valid()) return -1;
    termios settings{};
    if (::tcgetattr(port_.get(), &settings) != 0) return -1;
    // Raw: no echo, no CR/LF translation, no signals; the line discipline must not
    // touch frame bytes.
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, B115200);
    ::cfsetospeed(&settings, B115200);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    settings.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(port_.get(), TCSANOW, &settings) != 0) return -1;
    settle();
    return 0;
}

void SerialCommDevice::deviceClose() {
    if (!port_.valid()) return;
    // Output still queued would hold the close up while the peer keeps CTS low.
    ::tcflush(port_.get(), TCIOFLUSH);
    ::tcsetattr(port_.get(), TCSANOW, &saved_);
    settle();
    ::ioctl(port_.get(), TIOCNXCL);
    port_.reset();
    framer_.reset();
    pendingStart_ = pendingEnd_ = 0;
}

int SerialCommDevice::deviceRead(uint8_t* buffer, int length, int timeoutMs) {
    // One deadline for the whole answer: a line that keeps sending noise must not
    // hold the reader past the time-out and the time one frame takes on the line.
    using Clock = std::chrono::steady_clock;
    const auto deadline = timeoutMs > 0 ? Clock::now() + std::chrono::milliseconds(timeoutMs) +
                                              std::chrono::milliseconds(kFrameTimeMs)
                                        : Clock::now();
    for (;;) {
        while (pendingStart_ < pendingEnd_) {
            if (auto payload = framer_.feed(pending_[pendingStart_++])) {
                int n = static_cast<int>(payload->size()) < length
                            ? static_cast<int>(payload->size())
                            : length;
                if (n > 0) std::memcpy(buffer, payload->data(), static_cast<size_t>(n));
                return n;
            }
        }

        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (abortRaised() || (left <= 0 && timeoutMs > 0)) {
            framer_.reset();  // a partly received frame must not join the next one
            return 0;
        }
        // Short slices, so that an abort is seen while the line is quiet too.
        const int wait = static_cast<int>(std::clamp<long long>(left, 0, kAbortSliceMs));
        pollfd fds[2] = {{port_.get(), POLLIN, 0}, {closeEvent(), POLLIN, 0}};
        int ready = ::poll(fds, 2, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (ready == 0) {
            if (timeoutMs > 0) continue;
            framer_.reset();
            return 0;
        }
        if (fds[1].revents != 0) return -1;  // closed from another thread
        ssize_t got = ::read(port_.get(), pending_, sizeof pending_);
        if (got > 0) {
            pendingStart_ = 0;
            pendingEnd_ = static_cast<int>(got);
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // End of file or an error: the port has gone (unplugged, or the peer hung up).
        return -1;
    }
}

int SerialCommDevice::deviceWrite(const uint8_t* bytes, int count) {
    uint8_t encoded[kEncodedBufferSize];
    int length = framer_.encode(bytes, count, encoded, sizeof encoded);
    if (length < 0) return -1;
    int written = writeWithin(port_.get(), encoded, length, closeEvent(), kWriteLimitMs);
    TraceLog("SerialCommWrite: %d %d %d\r\n", port_.get(), length, written);
    TraceBytes("sent data: ", encoded, length, DumpStyle::Hex, count > 0 ? bytes[0] : -1);
    return written == length ? count : -1;
}

}  // namespace kerrova
