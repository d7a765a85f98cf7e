#include "protocol/KerrovaOrigIntf.h"

#include <cstdio>

namespace kerrova {

void KerrovaOrigIntf::formatTemperature(int32_t fahrenheit, char* buffer, size_t size) const {
    if (fahrenheit > kHighestReading) {
        if (buffer != nullptr && size > 0) std::snprintf(buffer, size, "??");
        return;
    }
    formatInSelectedUnit(fahrenheit, buffer, size);
}

}  // namespace kerrova
