#pragma once

#include <string>

#include "base/TraceLog.h"
#include "support/TestSupport.h"

namespace kerrova::test {

// Points the trace at a fresh folder for one test and back afterwards.
struct TraceFolder {
    TraceFolder() { tracelog::setDirectory(dir.path()); }
    ~TraceFolder() {
        tracelog::setRotateLimit(tracelog::kRotateLimit);
        tracelog::setDirectory("");
    }
    std::string current() const { return readFile(dir.file("usblog.txt")); }
    std::string old() const { return readFile(dir.file("usblog_old.txt")); }
    TempDir dir;
};

}  // namespace kerrova::test
