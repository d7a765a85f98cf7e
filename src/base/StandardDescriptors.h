#pragma once

namespace kerrova {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed. Called
// first thing by every program: otherwise the first file it opens (a probe's serial
// port, a saved log) would become its standard output, and the texts it prints
// would go there.
void ensureStandardDescriptors();

}  // namespace kerrova
