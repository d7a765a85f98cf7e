#include "protocol/KerrovaOrigIntf.h"

#include <cstdio>

namespace kerrova {

void KerrovaOrigIntf::formatTemperature(int32_t fahrenheit, bool celsius, char* buffer,
                                        size_t size) const {
    if (fahrenheit > kHighestReading) {
        if (buffer != nullptr && size > 0) std::snprintf(buffer, size, "??");
        return;
    }
    formatInUnit(fahrenheit, celsius, buffer, size);
}

}  // namespace kerrova
