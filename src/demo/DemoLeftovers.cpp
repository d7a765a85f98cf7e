#include "demo/DemoLeftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/AtomicFile.h"
#include "base/UniqueFd.h"

namespace kerrova::demo {

namespace {

// The start time of a process in clock ticks since boot (field 22 of its stat);
// "ended" for a process that has ended but was not yet reaped by its parent (a
// zombie); empty when its stat cannot be read.
std::string startTime(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return {};
    // The command name in parentheses may hold spaces: count from its end.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Field 3 (the state) is the first after the name; 22 is the start time.
    for (int n = 3; n <= 22 && (fields >> field); ++n) {
        if (n == 3 && (field == "Z" || field == "X")) return "ended";
        if (n == 22) return field;
    }
    return {};
}

// The owner file's pid and start time; false when there is no sound one.
bool readOwner(int folderFd, long& pid, std::string& started) {
    UniqueFd fd(::openat(folderFd, kOwnerFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    char buffer[64] = {};
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
    if (n <= 0) return false;
    std::istringstream in(std::string(buffer, static_cast<size_t>(n)));
    return static_cast<bool>(in >> pid >> started) && pid > 0;
}

bool ownerGone(long pid, const std::string& started) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    // The pid is taken, but by a process that started at another time, or one that
    // has ended; a process we cannot look at counts as running.
    const std::string now = startTime(pid);
    return !now.empty() && now != started;
}

// Unlinks the folder's entries that are no folders, then the folder; a folder
// holding another folder stays.
bool removeFolder(int parentFd, const std::string& name) {
    UniqueFd fd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return false;
    DIR* dir = ::fdopendir(::dup(fd.get()));
    if (dir == nullptr) return false;
    std::vector<std::string> entries;
    while (dirent* entry = ::readdir(dir)) {
        const std::string n = entry->d_name;
        if (n != "." && n != "..") entries.push_back(n);
    }
    ::closedir(dir);
    for (const std::string& n : entries) {
        struct stat info {};
        if (::fstatat(fd.get(), n.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(info.st_mode))
            ::unlinkat(fd.get(), n.c_str(), 0);
    }
    return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

bool markFolderAsOurs(const std::string& folder) {
    const long pid = static_cast<long>(::getpid());
    return writeFileAtomically(folder + "/" + kOwnerFile,
                               std::to_string(pid) + " " + startTime(pid) + "\n");
}

int removeLeftoverFolders(const std::string& tempFolder) {
    UniqueFd parentFd(::open(tempFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.valid()) return 0;
    DIR* dir = ::fdopendir(::dup(parentFd.get()));
    if (dir == nullptr) return 0;
    std::vector<std::string> candidates;
    const std::string prefix = kFolderPrefix;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
            candidates.push_back(name);
    }
    ::closedir(dir);
    int removed = 0;
    for (const std::string& name : candidates) {
        struct stat info {};
        // Our own real folder only: never a link, never another user's.
        if (::fstatat(parentFd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        UniqueFd folderFd(::openat(parentFd.get(), name.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        long pid = 0;
        std::string started;
        if (!folderFd.valid() || !readOwner(folderFd.get(), pid, started)) continue;
        if (pid == static_cast<long>(::getpid()) || !ownerGone(pid, started)) continue;
        if (removeFolder(parentFd.get(), name)) ++removed;
    }
    return removed;
}

}  // namespace kerrova::demo
