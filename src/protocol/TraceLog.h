#pragma once

#include <cstddef>
#include <string>

namespace kerrova {

// The program's one diagnostic channel: printf-style lines appended to usblog.txt
// beside the executable. Safe to call from several threads. Never fails towards
// the caller.
void TraceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace tracelog {

// Past this size the file is closed and the next call rotates it to usblog_old.txt.
constexpr long kRotateLimit = 10485760;
constexpr const char* kFileName = "usblog.txt";
constexpr const char* kOldFileName = "usblog_old.txt";

// The folder the trace files live in; empty means beside the executable.
void setDirectory(const std::string& directory);
// Test hook: a lower rotation threshold. Pass kRotateLimit to restore it.
void setRotateLimit(long bytes);
// Closes the file; the next call starts afresh (and rotates).
void closeFile();
// The folder of the running executable, with no trailing slash; empty if unknown.
std::string executableDirectory();

}  // namespace tracelog
}  // namespace kerrova
