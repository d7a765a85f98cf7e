#include "base/TraceLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/AtomicFile.h"
#include "base/ClassicLocale.h"

namespace kerrova {

namespace {

struct TraceState {
    std::mutex mutex;
    std::FILE* file = nullptr;
    long bytes = 0;
    long limit = tracelog::kRotateLimit;
    std::string directory;
    std::string fileName = tracelog::kFileName;
    std::string oldFileName = tracelog::kOldFileName;
    std::string path;
};

TraceState& traceState() {
    static TraceState state;
    return state;
}

// Makes the folder and those above it that are missing, private to the user.
bool makeFolders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// Rotates the previous file of the folder away and opens a fresh one. The trace
// holds every frame, so only its owner may read it. Only the trace's own regular
// files are rotated: a link, folder, FIFO or device put at either name is left alone
// and no trace is written in this folder.
std::FILE* openIn(TraceState& s, const std::string& dir) {
    std::string current = dir + "/" + s.fileName;
    std::string old = dir + "/" + s.oldFileName;
    struct stat was {
    }, older{};
    const bool rotating = ::lstat(current.c_str(), &was) == 0;
    if (rotating && !S_ISREG(was.st_mode)) return nullptr;
    if (::lstat(old.c_str(), &older) == 0 && !S_ISREG(older.st_mode)) return nullptr;
    if (rotating) {
        std::remove(old.c_str());
        std::rename(current.c_str(), old.c_str());
    }
    int fd = ::open(current.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // The owner and group of the trace rotated (root running in a user's build
    // tree), the mode private whatever the old one was.
    if (rotating) giveModeAndOwnerOf(fd, was);
    ::fchmod(fd, 0600);
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        ::close(fd);
        return nullptr;
    }
    s.path = current;
    return file;
}

void openFile(TraceState& s) {
    s.bytes = 0;
    std::string dir = s.directory.empty() ? tracelog::executableDirectory() : s.directory;
    if (!dir.empty() && !tracelog::isSystemFolder(dir)) s.file = openIn(s, dir);
    if (s.file != nullptr) return;
    // An installed program does not write beside itself, even where it could.
    std::string state = tracelog::stateDirectory();
    if (!state.empty() && state != dir && makeFolders(state)) s.file = openIn(s, state);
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

    const ClassicLocale fixedForm;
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

namespace {
std::atomic<uint64_t> withheldOpcodes[4];
}  // namespace

void TraceBytes(const char* prefix, const uint8_t* data, int count, DumpStyle style, int opcode) {
    std::string line = prefix;
    if (SensitiveTransfer::active() || tracelog::isWithheldOpcode(opcode)) {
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

void withholdOpcode(uint8_t opcode) {
    withheldOpcodes[opcode / 64].fetch_or(uint64_t{1} << (opcode % 64));
}

bool isWithheldOpcode(int opcode) {
    if (opcode < 0 || opcode > 255) return false;
    return (withheldOpcodes[opcode / 64].load() >> (opcode % 64) & 1) != 0;
}

void setFileNames(const std::string& current, const std::string& old) {
    TraceState& s = traceState();
    std::lock_guard lock(s.mutex);
    closeLocked(s);
    s.fileName = current;
    s.oldFileName = old;
}

std::string stateDirectory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // The base directory rules ignore a relative path.
    if (state != nullptr && state[0] == '/') return std::string(state) + "/" + kStateSubfolder;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    return std::string(home) + "/.local/state/" + kStateSubfolder;
}

bool isSystemFolder(const std::string& folder) {
#ifdef KERROVA_INSTALL_BINDIR
    if (folder == KERROVA_INSTALL_BINDIR) return true;
#endif
    return folder == "/usr" || folder.rfind("/usr/", 0) == 0;
}

std::string currentPath() {
    TraceState& s = traceState();
    std::lock_guard lock(s.mutex);
    return s.file != nullptr ? s.path : std::string();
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
