#include "base/TraceLog.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace kerrova {

namespace {

struct TraceState {
    std::mutex mutex;
    std::FILE* file = nullptr;
    long bytes = 0;
    long limit = tracelog::kRotateLimit;
    std::string directory;
};

TraceState& traceState() {
    static TraceState state;
    return state;
}

// Rotates the previous file away and opens a fresh one.
void openFile(TraceState& s) {
    std::string dir = s.directory.empty() ? tracelog::executableDirectory() : s.directory;
    if (dir.empty()) return;
    std::string current = dir + "/" + tracelog::kFileName;
    std::string old = dir + "/" + tracelog::kOldFileName;
    std::remove(old.c_str());
    std::rename(current.c_str(), old.c_str());
    s.file = std::fopen(current.c_str(), "w");
    s.bytes = 0;
}

void closeLocked(TraceState& s) {
    if (s.file != nullptr) std::fclose(s.file);
    s.file = nullptr;
}

}  // namespace

void TraceLog(const char* format, ...) {
    TraceState& s = traceState();
    std::lock_guard lock(s.mutex);
    if (s.file == nullptr) openFile(s);
    if (s.file == nullptr) return;

    va_list args;
    va_start(args, format);
    int written = std::vfprintf(s.file, format, args);
    va_end(args);
    std::fflush(s.file);
    if (written > 0) s.bytes += written;
    if (s.bytes > s.limit) closeLocked(s);
}

namespace {
thread_local int sensitiveDepth = 0;
}  // namespace

SensitiveTransfer::SensitiveTransfer() {
    ++sensitiveDepth;
}
SensitiveTransfer::~SensitiveTransfer() {
    --sensitiveDepth;
}
bool SensitiveTransfer::active() {
    return sensitiveDepth > 0;
}

namespace {

// "%02X " or "%u, " of one byte, without printf: a frame dump formats hundreds of
// bytes per exchange.
char* appendByte(char* out, uint8_t byte, DumpStyle style) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (style == DumpStyle::Hex) {
        *out++ = kHex[byte >> 4];
        *out++ = kHex[byte & 0x0F];
        *out++ = ' ';
        return out;
    }
    if (byte >= 100) *out++ = static_cast<char>('0' + byte / 100);
    if (byte >= 10) *out++ = static_cast<char>('0' + byte / 10 % 10);
    *out++ = static_cast<char>('0' + byte % 10);
    *out++ = ',';
    *out++ = ' ';
    return out;
}

}  // namespace

void TraceBytes(const char* prefix, const uint8_t* data, int count, DumpStyle style) {
    std::string line = prefix;
    if (SensitiveTransfer::active()) {
        line += tracelog::kWithheld;
    } else if (count > 0) {
        size_t start = line.size();
        line.resize(start + static_cast<size_t>(count) * 5);
        char* out = line.data() + start;
        for (int i = 0; i < count; ++i) out = appendByte(out, data[i], style);
        line.resize(static_cast<size_t>(out - line.data()));
    }
    line += "\r\n";
    // One write, so that a dump from another thread cannot cut into it.
    TraceLog("%s", line.c_str());
}

namespace tracelog {

void setDirectory(const std::string& directory) {
    TraceState& s = traceState();
    std::lock_guard lock(s.mutex);
    closeLocked(s);
    s.directory = directory;
}

void setRotateLimit(long bytes) {
    TraceState& s = traceState();
    std::lock_guard lock(s.mutex);
    s.limit = bytes;
}

void closeFile() {
    TraceState& s = traceState();
    std::lock_guard lock(s.mutex);
    closeLocked(s);
}

std::string executableDirectory() {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string full(path, static_cast<size_t>(n));
    auto slash = full.rfind('/');
    if (slash == std::string::npos) return {};
    return full.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace tracelog
}  // namespace kerrova
