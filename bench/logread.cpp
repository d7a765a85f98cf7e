// Whole-log read of a NET probe through the document against the simulator, next
// to the same number of bare 66-byte ping-pongs; then the memory a document of a
// million lines takes relative to its text.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "BareExchange.h"
#include "ProbeSimulator.h"
#include "SimLog.h"
#include "UdpProbeServer.h"
#include "devices/DeviceManager.h"
#include "document/CKerrovaDoc.h"
#include "protocol/Frame.h"
#include "protocol/Opcodes.h"

using namespace kerrova;
using bench::Clock;

namespace {

double wholeLogSeconds(DeviceManager& manager, CKerrovaDoc& document, size_t records) {
    auto start = Clock::now();
    document.getLogEntries();
    double took = bench::secondsSince(start);
    // Header, possibly the overflow line, one line per record.
    if (document.lines.size() < records + 4) std::abort();
    (void)manager;
    return took;
}

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t records = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    sim::SimOptions options;
    sim::generateLog(options.initial, records);
    sim::ProbeSimulator simulator(options);
    sim::UdpProbeServer server(simulator);
    if (!server.start(0)) return 1;

    DeviceManager& manager = DeviceManager::instance();
    CKerrovaDoc document(manager, "/nonexistent", false);
    ProbeDevice* device =
        manager.addDevice(createNetworkDevice(ProbeModel::Net, 0x7F000001, server.port()));
    manager.current = device;
    if (device->connect() != 0) return 1;

    // Exchanges of a whole read: the records, the end mark, and nine for the header.
    const int exchanges = static_cast<int>(records) + 10;
    double bare = 1e9, read = 1e9;
    for (int round = 0; round < 3; ++round) {
        bare = std::min(bare, bench::bareUdpSeconds(server.port(), exchanges));
        read = std::min(read, wholeLogSeconds(manager, document, records));
    }
    std::printf("records in the log:        %zu\n", records);
    std::printf("bare ping-pongs (%d):   %.3f s\n", exchanges, bare);
    std::printf("whole-log read:            %.3f s\n", read);
    std::printf("ratio read/bare:           %.3f (target <= 1.1)\n", read / bare);
    server.stop();

    document.clearLines();
    const char* line = "03/15/2013 02:31:05 PM event=VOLTAGE HIGH ALARM 132Vac temperature=75F";
    long before = residentKiB();
    for (int i = 0; i < 1000000; ++i) document.lines.push_back(line);
    long after = residentKiB();
    double text = static_cast<double>(document.lines.textBytes()) / 1024.0;
    std::printf(
        "1,000,000 lines: text %.0f KiB, resident growth %ld KiB, ratio %.2f (target <= 2)\n", text,
        after - before, (after - before) / text);
    return 0;
}
