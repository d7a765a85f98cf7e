#include "HidGadgetProbeServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "StopWait.h"

namespace kerrova::sim {

namespace {

// A host that stops polling the input endpoint must not hold the simulator up.
constexpr int kSendLimitMs = 1000;
constexpr int kReopenMs = 100;

}  // namespace

// clang-format off
const unsigned char HidGadgetProbeServer::kReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // usage page (vendor defined 0xFF00)
    0x09, 0x01,        // usage 1
    0xA1, 0x01,        // collection (application)
    0x15, 0x00,        //   logical minimum 0
    0x26, 0xFF, 0x00,  //   logical maximum 255
    0x75, 0x08,        //   report size 8 bits
    0x95, kReportLength,  // report count 10
    0x09, 0x01,        //   usage 1
    0x81, 0x02,        //   input (data, variable, absolute)
    0x95, kReportLength,  // report count 10
    0x09, 0x01,        //   usage 1
    0x91, 0x02,        //   output (data, variable, absolute)
    0xC0,              // end collection
};
// clang-format on
const int HidGadgetProbeServer::kReportDescriptorSize = sizeof kReportDescriptor;

HidGadgetProbeServer::HidGadgetProbeServer(ProbeSimulator& simulator, std::string path)
    : simulator_(simulator), path_(std::move(path)) {}

HidGadgetProbeServer::~HidGadgetProbeServer() {
    stop();
}

bool HidGadgetProbeServer::start() {
    if (thread_.joinable()) return false;
    UniqueFd stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stopFd.valid()) return false;
    UniqueFd node(::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!node.valid()) return false;
    node_ = std::move(node);
    stop_ = std::move(stopFd);
    thread_ = std::thread([this] { serve(); });
    return true;
}

void HidGadgetProbeServer::stop() {
    if (!thread_.joinable()) return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
    node_.reset();
    stop_.reset();
}

bool HidGadgetProbeServer::waitForStop(int ms) {
    pollfd fd{stop_.get(), POLLIN, 0};
    return ::poll(&fd, 1, ms) > 0;
}

// The node goes with the gadget's function; while it is away (or failing) it is
// opened again until it is back.
bool HidGadgetProbeServer::reopen() {
    node_.reset();
    for (;;) {
        if (waitForStop(kReopenMs)) return false;
        UniqueFd node(::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (node.valid()) {
            node_ = std::move(node);
            return true;
        }
    }
}

void HidGadgetProbeServer::serve() {
    uint8_t report[64];
    short revents = 0;
    while (waitReadable(node_.get(), stop_.get(), revents) == Wake::Ready) {
        if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            if (!reopen()) return;
            continue;
        }
        ssize_t got = ::read(node_.get(), report, sizeof report);
        if (got > 0) {
            answer(report, static_cast<int>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            if (!reopen()) return;
        }
    }
}

void HidGadgetProbeServer::answer(const uint8_t* report, int length) {
    // The output report holds the frame's first bytes; the rest of the frame is zero.
    Frame request{};
    std::memcpy(request.data(), report, static_cast<size_t>(std::min(length, kReportLength)));
    Frame answers[2];
    int n = simulator_.respond(request, answers);
    if (n > 0 && simulator_.answerDelayMs() > 0 && waitForStop(simulator_.answerDelayMs())) return;
    for (int i = 0; i < n; ++i) {
        // One report at a time: the node takes the next once the host has read the last.
        for (;;) {
            ssize_t written = ::write(node_.get(), answers[i].data(), kReportLength);
            if (written == kReportLength) break;
            if (written < 0 && errno == EINTR) continue;
            if (written >= 0 || errno != EAGAIN) return;
            pollfd fds[2] = {{node_.get(), POLLOUT, 0}, {stop_.get(), POLLIN, 0}};
            if (::poll(fds, 2, kSendLimitMs) <= 0 || fds[1].revents != 0 ||
                (fds[0].revents & POLLOUT) == 0)
                return;
        }
    }
}

}  // namespace kerrova::sim
