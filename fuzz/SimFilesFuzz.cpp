// Feeds arbitrary bytes to the simulator's state and log file readers: they accept
// or refuse with a message naming the line, and never read or write out of bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "SimLog.h"
#include "StateFile.h"

using namespace kerrova::sim;

namespace {

// Each input is written to a file and read back: a memory-backed folder where
// there is one, or saving (which syncs to disk) would set the pace.
std::filesystem::path scratchFolder() {
    return std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                     : std::filesystem::temp_directory_path();
}

void check(bool condition) {
    if (!condition) std::abort();
}

std::string path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    path = (scratchFolder() / ("kerrova-fuzz-sim-" + std::to_string(::getpid()) + ".txt")).string();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    std::string error;
    ProbeState state;
    if (!loadStateFile(path, state, error)) check(error.rfind(path + ":", 0) == 0);
    check(state.location.size() <= 254 && state.emailPassword.size() <= 254);

    error.clear();
    std::vector<SimLogEntry> log;
    if (!loadLogFile(path, log, error)) check(error.rfind(path + ":", 0) == 0);
    return 0;
}
