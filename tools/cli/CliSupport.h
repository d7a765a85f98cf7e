#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/ProbeDevice.h"

namespace kerrova::cli {

// One command of kerrova-cli: its name, its lines of --help, and what runs it with
// the arguments after its name. A new command is one entry in main.cpp's table and
// a function in a file of its own.
struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>& args, bool celsius);
    const char* help;
};

// Prints "kerrova-cli: MESSAGE (see --help)" on stderr and exits with 2. Messages
// are given raw and printed with their control characters written out.
[[noreturn]] void usageError(const std::string& message);
// "Connect failed." on stderr, and why when the system says so; returns 1.
int connectFailed(const std::string& argument);
// The message for standard output that would not take the lines; returns 1.
int outputFailed();
// A message on stderr, "kerrova-cli: " first; returns 1.
int failure(const std::string& message);
// The device the argument names, not connected; a usage error when it names none.
std::unique_ptr<ProbeDevice> deviceFromArgument(const std::string& argument);
// Flushes standard output; false when it would not take what was printed.
bool flushedOut();

// The arguments of one command: options taken out by name, then the positionals.
// Every mistake is a usage error, found before anything is sent.
class CommandArgs {
  public:
    CommandArgs(std::string command, std::vector<std::string> args);
    // Takes out every "--name"; true when there was one.
    bool flag(const std::string& name);
    // Takes out "--name VALUE" (the value may begin with a minus sign).
    std::optional<std::string> value(const std::string& name);
    // What is left, after checking that no option is among it and that there are
    // at least min and at most max arguments; form names them for the message.
    std::vector<std::string> positionals(size_t min, size_t max, const std::string& form);

  private:
    std::string command_;
    std::vector<std::string> args_;
};

}  // namespace kerrova::cli
