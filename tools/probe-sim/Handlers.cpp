#include "Handlers.h"

#include <algorithm>
#include <cstring>

#include "protocol/ByteOrder.h"
#include "protocol/Opcodes.h"

namespace kerrova::sim {

namespace {

bool getSerialNumber(ProbeState& state, const Frame& request, Frame& answer) {
    answer[0] = request[0];
    putU32(&answer[2], state.serialNumber);
    return true;
}

bool getFirmwareVersion(ProbeState& state, const Frame& request, Frame& answer) {
    answer[0] = request[0];
    size_t n = std::min(state.firmwareVersion.size(), static_cast<size_t>(kFrameSize - 3));
    std::memcpy(&answer[2], state.firmwareVersion.data(), n);
    return true;
}

HandlerTable makeTable() {
    HandlerTable table{};
    table[opcode::GetSerialNumber] = getSerialNumber;
    table[opcode::GetFirmwareVersion] = getFirmwareVersion;
    return table;
}

}  // namespace

const HandlerTable& handlerTable() {
    static const HandlerTable table = makeTable();
    return table;
}

}  // namespace kerrova::sim
