/*
 * Gives tests temporary folders, whole-file reading and writing, a locale with a decimal comma,
 * and two ways to run programs. runCommand goes through the shell, waits for the end and collects
 * both streams through files in a TempDir. ChildProcess forks directly and leaves the program
 * running, so that a test can read its output line by line and then stop it with a signal.
 */
#include "support/TestSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/TraceLog.h"

namespace kerrova::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kerrova-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name only after
    // this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code is used so that a failed removal does not throw out of the
    // destructor.
    std::filesystem::remove_all(path_, ignored);
}

namespace {

bool writesDecimalComma(const char* name) {
    // Copied, because later setlocale calls may overwrite the string that the returned pointer
    // refers to.
    std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    bool comma = false;
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
        char text[8];
        std::snprintf(text, sizeof text, "%3.1f", 1.5);
        // The printed text decides, not the name: a locale that loads but writes "1.5" does not
        // count.
        comma = std::string(text) == "1,5";
    }
    std::setlocale(LC_NUMERIC, previous.c_str());
    return comma;
}

}  // namespace

std::string commaDecimalLocale(std::string& why) {
    constexpr const char* kName = "de_DE.UTF-8";
    // When the system has the locale, nothing is made and LOCPATH stays as it is.
    if (writesDecimalComma(kName)) return kName;
    // glibc looks the name up with its code set written "utf8".
    const std::string folder = tracelog::executableDirectory() + "/locales";
    const std::string made = folder + "/de_DE.utf8";
    // A folder made by an earlier run is used again, so localedef runs only when LC_NUMERIC is not
    // there.
    if (!std::filesystem::exists(made + "/LC_NUMERIC")) {
        // Made beside and renamed into place: tests running at once may race.
        const std::string partial = made + ".partial-" + std::to_string(::getpid());
        std::filesystem::create_directories(folder);
        const std::string command = "localedef -i de_DE -f UTF-8 '" + partial + "' >/dev/null 2>&1";
        // The exit status cannot decide, so the presence of LC_NUMERIC in the result does.
        [[maybe_unused]] int status = std::system(command.c_str());  // warnings give 1
        if (!std::filesystem::exists(partial + "/LC_NUMERIC")) {
            why = "localedef could not make de_DE.UTF-8 (is the package locales installed?)";
            std::error_code ignored;
            std::filesystem::remove_all(partial, ignored);
            return {};
        }
        std::error_code raced;
        // If another process got there first, its filled folder makes the rename fail; that copy
        // serves as well, and ours is dropped.
        std::filesystem::rename(partial, made, raced);
        if (raced) std::filesystem::remove_all(partial, raced);
    }
    ::setenv("LOCPATH", folder.c_str(), 1);
    // Tried again now that LOCPATH is set; the variable stays set, so programs started later
    // inherit it.
    if (!writesDecimalComma(kName)) {
        why = "the locale made by localedef does not load";
        return {};
    }
    return kName;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string builtProgram(const std::string& name) {
    std::string dir = tracelog::executableDirectory();
    // Tests live in build/tests (the window's in build/tests/gui); the programs in
    // build/tools/<folder>, the window program in build/bin.
    for (const char* folder : {"/../tools/cli/", "/../tools/probe-sim/", "/../../tools/cli/",
                               "/../../tools/probe-sim/", "/../bin/", "/../../bin/"}) {
        // From build/tests, "/../tools/cli/" leads to build/tools/cli/; the first candidate that
        // exists wins.
        std::string candidate = dir + folder + name;
        if (std::filesystem::exists(candidate)) return candidate;
    }
    throw std::runtime_error("program not built: " + name);
}

CommandResult runCommand(const std::string& commandLine) {
    TempDir dir;
    std::string out = dir.file("out"), err = dir.file("err");
    // The redirections are appended to the text, so in a line of several commands they apply to
    // the last one only.
    std::string full = commandLine + " >" + out + " 2>" + err;
    int status = std::system(full.c_str());
    CommandResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Both files must be read before the return, when dir removes them.
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    // Made before the fork: the child may only call async-signal-safe functions.
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the exec call in the child.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent has closed its write end by now; otherwise readLine would never see the end of
    // the output.
    out_ = ::fdopen(pipeFds[0], "r");
}

ChildProcess::~ChildProcess() {
    // SIGKILL cannot be ignored, so the wait inside stop comes to an end.
    if (pid_ > 0) stop(SIGKILL);
    if (out_ != nullptr) std::fclose(out_);
}

std::string ChildProcess::readLine() {
    char line[512];
    // A line of more than 511 characters comes back in pieces over several calls, and a blank line
    // looks the same as the end.
    if (out_ == nullptr || std::fgets(line, sizeof line, out_) == nullptr) return {};
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

int ChildProcess::stop(int signal) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Forgets the reaped process: a second stop returns -1 and cannot signal a new process that
    // was given the same number.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kerrova::test
