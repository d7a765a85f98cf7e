/*
 * Formats every reading in the chosen unit through the shared formatter, with no upper limit.
 */
#include "protocol/KerrovaNetIntf.h"

namespace kerrova {

void KerrovaNetIntf::formatTemperature(int32_t fahrenheit, bool celsius, char* buffer,
                                       size_t size) const {
    formatInUnit(fahrenheit, celsius, buffer, size);
}

}  // namespace kerrova
