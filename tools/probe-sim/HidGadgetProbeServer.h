#pragma once

#include <string>
#include <thread>

#include "ProbeSimulator.h"
#include "base/UniqueFd.h"

namespace kerrova::sim {

// Serves a ProbeSimulator as the device side of a USB HID gadget (/dev/hidgN), as
// the original probe does: each report carries a frame's first 10 bytes each way.
// The gadget itself is set up in configfs beforehand, with kReportDescriptor.
class HidGadgetProbeServer {
  public:
    static constexpr int kReportLength = 10;
    // Vendor-defined, one unnumbered 10-byte input report and one 10-byte output
    // report: on the host the reports arrive without a report id.
    static const unsigned char kReportDescriptor[];
    static const int kReportDescriptorSize;

    HidGadgetProbeServer(ProbeSimulator& simulator, std::string path);
    ~HidGadgetProbeServer();
    HidGadgetProbeServer(const HidGadgetProbeServer&) = delete;
    HidGadgetProbeServer& operator=(const HidGadgetProbeServer&) = delete;

    // Opens the gadget's node and starts serving; false (errno set) on failure.
    bool start();
    void stop();

  private:
    void serve();
    bool reopen();
    bool waitForStop(int ms);
    void answer(const uint8_t* report, int length);

    ProbeSimulator& simulator_;
    std::string path_;
    UniqueFd node_;
    UniqueFd stop_;
    std::thread thread_;
};

}  // namespace kerrova::sim
