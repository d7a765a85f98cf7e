#include "BridgeGadgetProbeServer.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "StopWait.h"

namespace kerrova::sim {

namespace {

// The bridge's vendor requests.
constexpr uint8_t kSetLineControl = 0x03;
constexpr uint8_t kGetLineControl = 0x04;
constexpr uint8_t kSetFlow = 0x13;
constexpr uint8_t kGetBaudRate = 0x1D;
constexpr uint8_t kSetBaudRate = 0x1E;
constexpr uint8_t kVendorSpecific = 0xFF;
constexpr uint16_t kGetPartNumber = 0x370B;

constexpr int kFullSpeedPacket = 64;
constexpr int kHighSpeedPacket = 512;
constexpr int kMaxControlData = 64;

// Wakes a thread out of a blocking endpoint transfer; the handler does nothing.
const int kWakeSignal = SIGRTMIN;
void onWake(int) {}

void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value));
    put16(out, static_cast<uint16_t>(value >> 16));
}
uint32_t get32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// One vendor-specific interface with a bulk endpoint each way, at full and high speed.
void putSpeed(std::vector<uint8_t>& out, uint16_t packet) {
    const uint8_t interface[] = {
        USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 2, USB_CLASS_VENDOR_SPEC, 0, 0, 1};
    out.insert(out.end(), interface, interface + sizeof interface);
    for (uint8_t address : {uint8_t{1} | USB_DIR_OUT, uint8_t{2} | USB_DIR_IN}) {
        const uint8_t endpoint[] = {USB_DT_ENDPOINT_SIZE,
                                    USB_DT_ENDPOINT,
                                    address,
                                    USB_ENDPOINT_XFER_BULK,
                                    static_cast<uint8_t>(packet),
                                    static_cast<uint8_t>(packet >> 8),
                                    0};
        out.insert(out.end(), endpoint, endpoint + sizeof endpoint);
    }
}

std::vector<uint8_t> descriptors() {
    std::vector<uint8_t> out;
    put32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    put32(out, 0);  // length, below
    // The bridge's driver asks for its part number with a request to the device,
    // not the interface: the function must see those too.
    put32(out, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP);
    put32(out, 3);
    put32(out, 3);
    putSpeed(out, kFullSpeedPacket);
    putSpeed(out, kHighSpeedPacket);
    const uint32_t length = static_cast<uint32_t>(out.size());
    std::memcpy(out.data() + 4, &length, 4);
    return out;
}

std::vector<uint8_t> strings() {
    static const char kInterfaceName[] = "USB to UART bridge";
    std::vector<uint8_t> out;
    put32(out, FUNCTIONFS_STRINGS_MAGIC);
    put32(out, 0);
    put32(out, 1);  // strings
    put32(out, 1);  // languages
    put16(out, 0x0409);
    out.insert(out.end(), kInterfaceName, kInterfaceName + sizeof kInterfaceName);
    const uint32_t length = static_cast<uint32_t>(out.size());
    std::memcpy(out.data() + 4, &length, 4);
    return out;
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

BridgeGadgetProbeServer::BridgeGadgetProbeServer(ProbeSimulator& simulator, std::string folder)
    : simulator_(simulator), folder_(std::move(folder)) {}

BridgeGadgetProbeServer::~BridgeGadgetProbeServer() {
    stop();
}

bool BridgeGadgetProbeServer::start() {
    if (control_.joinable()) return false;
    UniqueFd stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    UniqueFd ep0(::open((folder_ + "/ep0").c_str(), O_RDWR | O_CLOEXEC));
    if (!stopFd.valid() || !ep0.valid()) return false;
    if (!writeAll(ep0.get(), descriptors()) || !writeAll(ep0.get(), strings())) return false;
    // The endpoints' files exist once the descriptors are in.
    UniqueFd out(::open((folder_ + "/ep1").c_str(), O_RDWR | O_CLOEXEC));
    // Non-blocking: an answer while the host has gone is dropped, not held for the next host.
    UniqueFd in(::open((folder_ + "/ep2").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!out.valid() || !in.valid()) return false;

    struct sigaction action {};
    action.sa_handler = onWake;
    sigemptyset(&action.sa_mask);
    sigaction(kWakeSignal, &action, nullptr);

    ep0_ = std::move(ep0);
    out_ = std::move(out);
    in_ = std::move(in);
    stop_ = std::move(stopFd);
    stopping_ = false;
    readerLeft_ = writerLeft_ = false;
    framer_.reset();
    control_ = std::thread([this] { serveControl(); });
    reader_ = std::thread([this] {
        serveRequests();
        readerLeft_ = true;
    });
    writer_ = std::thread([this] {
        sendAnswers();
        writerLeft_ = true;
    });
    return true;
}

void BridgeGadgetProbeServer::interrupt(std::thread& thread, const std::atomic<bool>& left) {
    // A transfer waits for the host however long it takes; the signal ends the wait.
    // Sent again until the thread has left, since it may enter a transfer just after one.
    while (!left) {
        ::pthread_kill(thread.native_handle(), kWakeSignal);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    thread.join();
}

void BridgeGadgetProbeServer::stop() {
    if (!control_.joinable()) return;
    stopping_ = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(stop_.get(), &one, sizeof one);
    queued_.notify_all();
    control_.join();
    interrupt(reader_, readerLeft_);
    interrupt(writer_, writerLeft_);
    out_.reset();
    in_.reset();
    ep0_.reset();
    stop_.reset();
}

void BridgeGadgetProbeServer::serveControl() {
    usb_functionfs_event events[4];
    short revents = 0;
    while (waitReadable(ep0_.get(), stop_.get(), revents) == Wake::Ready) {
        ssize_t got = ::read(ep0_.get(), events, sizeof events);
        if (got < 0) {
            // A request the host gave up on (EIDRM), or the gadget going away: the
            // next requests must still be answered, so the loop never ends on its own.
            if (errno != EINTR && errno != EAGAIN && errno != EIDRM) {
                std::fprintf(stderr, "kerrova-probe-sim: bridge control: %s\n",
                             std::strerror(errno));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        for (size_t i = 0; i < static_cast<size_t>(got) / sizeof events[0]; ++i) {
            switch (events[i].type) {
                case FUNCTIONFS_SETUP:
                    handleSetup(reinterpret_cast<const uint8_t*>(&events[i].u.setup));
                    break;
                case FUNCTIONFS_ENABLE:
                    std::fprintf(stderr, "kerrova-probe-sim: bridge enabled\n");
                    break;
                case FUNCTIONFS_DISABLE:
                    std::fprintf(stderr, "kerrova-probe-sim: bridge disabled\n");
                    break;
                default:
                    break;
            }
        }
    }
}

void BridgeGadgetProbeServer::handleSetup(const uint8_t* setup) {
    const uint8_t requestType = setup[0];
    const uint8_t request = setup[1];
    const uint16_t value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
    const uint16_t length = static_cast<uint16_t>(setup[6] | setup[7] << 8);
    const bool toHost = (requestType & USB_DIR_IN) != 0;
    uint8_t data[kMaxControlData] = {};
    const size_t size = std::min<size_t>(length, sizeof data);

    if ((requestType & USB_TYPE_MASK) != USB_TYPE_VENDOR) {
        // Nothing else is the bridge's to answer: a transfer the wrong way stalls it.
        [[maybe_unused]] ssize_t n =
            toHost ? ::read(ep0_.get(), data, 0) : ::write(ep0_.get(), data, 0);
        return;
    }
    if (toHost) {
        // Zeros for every status: empty queues, no errors, modem lines low.
        if (request == kVendorSpecific && value == kGetPartNumber) {
            data[0] = kPartNumber;
        } else if (request == kGetLineControl) {
            data[0] = static_cast<uint8_t>(lineControl_);
            data[1] = static_cast<uint8_t>(lineControl_ >> 8);
        } else if (request == kGetBaudRate) {
            std::memcpy(data, &baudRate_, std::min<size_t>(size, 4));
        }
        [[maybe_unused]] ssize_t w = ::write(ep0_.get(), data, size);
        return;
    }
    // Every setting is taken; the data stage (if any) is read, which acknowledges it.
    ssize_t got = ::read(ep0_.get(), data, size);
    if (request == kSetLineControl) {
        lineControl_ = value;
        reportLine();
    } else if (request == kSetBaudRate && got >= 4) {
        baudRate_ = get32(data);
        reportLine();
    } else if (request == kSetFlow && got >= 4) {
        handshake_ = get32(data);
        reportLine();
    }
}

void BridgeGadgetProbeServer::reportLine() {
    // For the test that drives the bridge: what the host's driver set.
    std::fprintf(stderr,
                 "kerrova-probe-sim: bridge line %u baud, line control 0x%04x, handshake 0x%02x\n",
                 static_cast<unsigned>(baudRate_), lineControl_, static_cast<unsigned>(handshake_));
}

void BridgeGadgetProbeServer::serveRequests() {
    uint8_t bytes[kHighSpeedPacket];
    while (!stopping_) {
        // Waits while the gadget is unplugged; a transfer cut by an unplug fails.
        ssize_t got = ::read(out_.get(), bytes, sizeof bytes);
        if (got <= 0) {
            framer_.reset();  // a frame cut by an unplug must not join the next one
            if (got < 0 && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        for (ssize_t i = 0; i < got; ++i) {
            auto payload = framer_.feed(bytes[i]);
            if (!payload || payload->size() != static_cast<size_t>(kFrameSize)) continue;
            Frame request{};
            std::memcpy(request.data(), payload->data(), kFrameSize);
            Frame answers[2];
            int n = simulator_.respond(request, answers);
            if (n > 0 && simulator_.answerDelayMs() > 0) {
                pollfd fd{stop_.get(), POLLIN, 0};
                if (::poll(&fd, 1, simulator_.answerDelayMs()) > 0) return;
            }
            for (int k = 0; k < n; ++k) queueAnswer(answers[k]);
        }
    }
}

void BridgeGadgetProbeServer::queueAnswer(const Frame& answer) {
    std::vector<uint8_t> line(SerialFramer::kMaxEncodedSize);
    int length =
        framer_.encode(answer.data(), kFrameSize, line.data(), static_cast<int>(line.size()));
    if (length < 0) return;
    line.resize(static_cast<size_t>(length));
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(line));
    queued_.notify_all();
}

void BridgeGadgetProbeServer::sendAnswers() {
    for (;;) {
        std::vector<uint8_t> line;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return stopping_ || !answers_.empty(); });
            if (stopping_) return;
            line = std::move(answers_.front());
            answers_.pop_front();
        }
        // Waits until the host reads it; dropped at once while the gadget is unplugged.
        [[maybe_unused]] ssize_t w = ::write(in_.get(), line.data(), line.size());
    }
}

}  // namespace kerrova::sim
