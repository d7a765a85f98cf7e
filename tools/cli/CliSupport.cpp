/*
 * Holds what the commands share: error messages on standard error, the exit codes that go with
 * them, and the picking apart of arguments. Usage mistakes end the program at once with 2, while
 * the other failures return 1 for the caller to pass on. CommandArgs works by removal: flag and
 * value take out what they recognise, so positionals must come last and treats what is left as
 * plain arguments or unknown options.
 */
#include "CliSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TerminalText.h"
#include "devices/DeviceArgument.h"

namespace kerrova::cli {

void usageError(const std::string& message) {
    std::fprintf(stderr, "kerrova-cli: %s (see --help)\n", shownFileName(message).c_str());
    std::exit(2);
}

int connectFailed(const std::string& argument) {
    // Each line as it is shown: a device path may hold any character.
    const std::string text = connectFailureText(argument);
    // A final line end adds no blank line: "a\nb" and "a\nb\n" both print two lines.
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::fprintf(stderr, "%s\n", shownFileName(text.substr(start, end - start)).c_str());
    }
    return 1;
}

int outputFailed() {
    std::fprintf(stderr, "kerrova-cli: cannot write to standard output: %s\n",
                 std::strerror(errno));
    return 1;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "kerrova-cli: %s\n", shownFileName(message).c_str());
    return 1;
}

std::unique_ptr<ProbeDevice> deviceFromArgument(const std::string& argument) {
    std::string error;
    auto device = parseDeviceArgument(argument, error);
    // usageError does not return, so callers never receive a null device.
    if (!device) usageError(error);
    return device;
}

bool flushedOut() {
    // fflush reports only what fails now; ferror also catches an earlier write that failed.
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

CommandArgs::CommandArgs(std::string command, std::vector<std::string> args)
    : command_(std::move(command)), args_(std::move(args)) {}

bool CommandArgs::flag(const std::string& name) {
    // Takes out repeats as well, so a flag given twice counts as given once.
    auto end = std::remove(args_.begin(), args_.end(), name);
    const bool present = end != args_.end();
    args_.erase(end, args_.end());
    return present;
}

std::optional<std::string> CommandArgs::value(const std::string& name) {
    std::optional<std::string> found;
    for (size_t i = 0; i < args_.size();) {
        if (args_[i] != name) {
            ++i;
            continue;
        }
        if (found) usageError(command_ + ": " + name + " given twice");
        if (i + 1 >= args_.size()) usageError(command_ + ": " + name + " needs a value");
        found = args_[i + 1];
        // i stays put because the next word has moved into its place: value("--n") on "a --n 3 b"
        // returns "3" and leaves "a b".
        args_.erase(args_.begin() + static_cast<long>(i), args_.begin() + static_cast<long>(i) + 2);
    }
    return found;
}

std::vector<std::string> CommandArgs::positionals(size_t min, size_t max, const std::string& form) {
    for (const std::string& a : args_)
        if (a.size() > 1 && a[0] == '-' && a[1] == '-')
            usageError(command_ + ": unknown option " + a);
    // Counts only what flag and value have left; a single "-" or a word such as "-x" counts as a
    // plain argument.
    if (args_.size() < min || args_.size() > max) usageError(command_ + " takes " + form);
    return args_;
}

}  // namespace kerrova::cli
