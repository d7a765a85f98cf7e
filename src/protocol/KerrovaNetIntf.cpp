#include "protocol/KerrovaNetIntf.h"

namespace kerrova {

void KerrovaNetIntf::formatTemperature(int32_t fahrenheit, char* buffer, size_t size) const {
    formatInSelectedUnit(fahrenheit, buffer, size);
}

}  // namespace kerrova
