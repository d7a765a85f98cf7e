#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kerrova {

// The program's one diagnostic channel: printf-style lines appended to usblog.txt
// beside the executable. Safe to call from several threads. Never fails towards
// the caller.
void TraceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How TraceBytes writes each byte: "%02X " or "%u, ".
enum class DumpStyle { Hex, Decimal };

// Traces prefix, each byte in the given style, then "\r\n". While a
// SensitiveTransfer lives on the calling thread, the bytes are replaced by
// tracelog::kWithheld: a scrambled secret in a dump is as good as clear text.
void TraceBytes(const char* prefix, const uint8_t* data, int count,
                DumpStyle style = DumpStyle::Hex);

// Marks the frames moved on this thread during its lifetime as secret. Nests.
class SensitiveTransfer {
  public:
    SensitiveTransfer();
    ~SensitiveTransfer();
    SensitiveTransfer(const SensitiveTransfer&) = delete;
    SensitiveTransfer& operator=(const SensitiveTransfer&) = delete;
    static bool active();
};

namespace tracelog {

// Written in place of the bytes of a sensitive frame.
constexpr const char* kWithheld = "<withheld>";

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
