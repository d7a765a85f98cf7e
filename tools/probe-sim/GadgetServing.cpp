#include "GadgetServing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "BridgeGadgetProbeServer.h"
#include "HidGadgetProbeServer.h"

namespace kerrova::sim {

namespace {

template <typename Server>
int serve(Server& server, const char* kind, const std::string& where,
          const std::function<void()>& waitForStop) {
    if (!server.start()) {
        std::fprintf(stderr, "kerrova-probe-sim: cannot serve the %s gadget at %s: %s\n", kind,
                     where.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("%s %s\n", kind, where.c_str());
    std::fflush(stdout);
    waitForStop();
    server.stop();
    return 0;
}

}  // namespace

int serveGadget(ProbeSimulator& simulator, const SimCommandLine& line,
                const std::function<void()>& waitForStop) {
    if (!line.hidGadget.empty()) {
        HidGadgetProbeServer server(simulator, line.hidGadget);
        return serve(server, "hid", line.hidGadget, waitForStop);
    }
    BridgeGadgetProbeServer server(simulator, line.bridgeGadget);
    return serve(server, "bridge", line.bridgeGadget, waitForStop);
}

}  // namespace kerrova::sim
