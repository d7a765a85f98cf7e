#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kerrova {

// The program's one diagnostic channel: printf-style lines appended to the
// program's trace file (usblog.txt for the window) beside the executable, or in
// the user's state folder when that folder cannot take it. Safe to call from
// several threads. Never fails towards the caller.
void TraceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How TraceBytes writes each byte: "%02X " or "%u, ".
enum class DumpStyle { Hex, Decimal };

// Traces prefix, each byte in the given style, then "\r\n". The bytes are replaced
// by tracelog::kWithheld while a SensitiveTransfer lives on the calling thread, and
// when the frame's opcode is one of the withheld ones (`opcode` negative: not a
// frame): a scrambled secret in a dump is as good as clear text, and an answer that
// comes late arrives outside its transfer.
void TraceBytes(const char* prefix, const uint8_t* data, int count,
                DumpStyle style = DumpStyle::Hex, int opcode = -1);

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

// Frames with this opcode (requests and answers alike) are never dumped. The
// layer that knows the commands names them.
void withholdOpcode(uint8_t opcode);
bool isWithheldOpcode(int opcode);

// Written in place of the bytes of a sensitive frame.
constexpr const char* kWithheld = "<withheld>";

// Past this size the file is closed and the next call rotates it to usblog_old.txt.
constexpr long kRotateLimit = 10485760;
// The window's trace files.
constexpr const char* kFileName = "usblog.txt";
constexpr const char* kOldFileName = "usblog_old.txt";
// The other programs' own, so that programs started together do not rotate and
// overwrite each other's trace.
constexpr const char* kCliFileName = "kerrova-cli-log.txt";
constexpr const char* kCliOldFileName = "kerrova-cli-log_old.txt";
constexpr const char* kExporterFileName = "kerrova-exporter-log.txt";
constexpr const char* kExporterOldFileName = "kerrova-exporter-log_old.txt";
constexpr const char* kSimulatorFileName = "kerrova-probe-sim-log.txt";
constexpr const char* kSimulatorOldFileName = "kerrova-probe-sim-log_old.txt";
// Below the user's state folder ($XDG_STATE_HOME, by default ~/.local/state): where
// the trace goes when the program's own folder cannot take it (an installed program).
constexpr const char* kStateSubfolder = "kerrova";

// The folder the trace files live in; empty means beside the executable. A system
// folder (isSystemFolder) is never written to: the trace goes to the state folder.
void setDirectory(const std::string& directory);
// The names of the trace file and of its rotated predecessor; set once at start,
// before the first line. The window's names are the default.
void setFileNames(const std::string& current, const std::string& old);
// $XDG_STATE_HOME/kerrova, or ~/.local/state/kerrova; empty when neither the
// variable nor a home folder is known.
std::string stateDirectory();
// True for the folder programs are installed to and for /usr and all below it:
// a program there (run by root, who could write there) keeps its trace elsewhere.
bool isSystemFolder(const std::string& folder);
// The file the trace is being written to; empty before the first line, or when
// no folder would take it.
std::string currentPath();
// Test hook: a lower rotation threshold. Pass kRotateLimit to restore it.
void setRotateLimit(long bytes);
// Closes the file; the next call starts afresh (and rotates).
void closeFile();
// The folder of the running executable, with no trailing slash; empty if unknown.
std::string executableDirectory();

}  // namespace tracelog
}  // namespace kerrova
