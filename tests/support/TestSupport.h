#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kerrova::test {

constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);

// Path of a built program, from the folder the tests run in.
std::string builtProgram(const std::string& name);

// Runs a command line through the shell; returns its exit status and fills the
// two output streams.
struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
CommandResult runCommand(const std::string& commandLine);

// The name of a locale that writes a decimal comma (de_DE.UTF-8), made with
// localedef into a folder of the build tree when the system has none, and LOCPATH
// pointed there so that setlocale and child processes find it. Empty when it
// cannot be made; `why` says why.
std::string commaDecimalLocale(std::string& why);

// A program started with its standard output on a pipe; killed when dropped.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    // The next line of its output without the line end; empty at the end.
    std::string readLine();
    // Sends the signal and waits for the end; the exit status, or -1 if killed.
    int stop(int signal);

private:
    int pid_ = -1;
    std::FILE* out_ = nullptr;
};

}  // namespace kerrova::test
