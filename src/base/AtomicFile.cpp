#include "base/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/TraceLog.h"
#include "base/UniqueFd.h"

namespace kerrova {

namespace {

bool writeAll(int fd, const std::string& contents) {
    size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

namespace {

bool failWith(int error) {
    errno = error;
    return false;
}

// The kernel's protected-symlink rule, applied whether or not the system has it on:
// a link in a world-writable sticky folder (/tmp) is followed only when it belongs
// to the follower or to the folder's owner. Otherwise another user's link could
// make us replace a file of theirs, or of anyone we may write to.
bool mayFollow(const std::string& link, const struct stat& linkInfo) {
    struct stat folder {};
    if (::stat(folderOf(link).c_str(), &folder) != 0) return false;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || linkInfo.st_uid == ::geteuid() || linkInfo.st_uid == folder.st_uid;
}

// Checks every link on the way to the file; false (errno set) when one may not be
// followed.
bool linksMayBeFollowed(const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        if (!mayFollow(at, info)) return failWith(EACCES);
        std::vector<char> target(static_cast<size_t>(PATH_MAX) + 1);
        ssize_t n = ::readlink(at.c_str(), target.data(), target.size() - 1);
        if (n < 0) return true;
        std::string next(target.data(), static_cast<size_t>(n));
        at = next.front() == '/' ? next : folderOf(at) + "/" + next;
    }
    return failWith(ELOOP);
}

// A file nobody may write to was made read-only on purpose; root gets past the
// permission check, so the mode bits are asked as well.
bool isReadOnly(const std::string& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) return false;
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

bool isLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// When the folder takes no new file but the file itself may be written: the new
// text replaces the old in place, without the all-or-nothing guarantee. Opened
// without waiting (a FIFO put there since the check must not hold us) and without
// truncating until it is known to be a regular file.
bool writeInPlace(const std::string& target, const std::string& contents) {
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) return failWith(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    // Not the owner: the kernel drops the bits itself on the write.
    if ((info.st_mode & 07000) != 0) {
        const int ignored = ::fchmod(fd.get(), info.st_mode & 0777);
        (void)ignored;
    }
    if (::ftruncate(fd.get(), 0) != 0) return false;
    bool written = writeAll(fd.get(), contents) && ::fsync(fd.get()) == 0;
    written = ::close(fd.release()) == 0 && written;
    if (written)
        TraceLog("Save: the folder of %s takes no new file; written in place\r\n", target.c_str());
    return written;
}

// A new file is made with the mode of any new file, which the kernel narrows by the
// umask (and a default ACL): asking the umask would change it for every thread. One
// that replaces a file starts private, so that nobody opens it before it has the old
// file's bits.
UniqueFd createBeside(const std::string& target, mode_t mode, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".%05x%04x%06llx",
                      static_cast<unsigned>(::getpid()) & 0xfffffu, counter.fetch_add(1) & 0xffffu,
                      static_cast<unsigned long long>(now) & 0xffffffull);
        temporary = target + suffix;
        UniqueFd fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.valid() || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return UniqueFd();
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& contents,
                         const std::function<bool()>& beforeRename) {
    if (!linksMayBeFollowed(path)) return false;
    // A link is followed: the file it names is the one replaced, the link stays.
    std::string target = path;
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    } else if (isLink(path)) {
        // A link to nothing is refused like a link to a device: writing through it
        // would make a file wherever it points, replacing it would lose the link.
        return failWith(ENOENT);
    }
    // A device, FIFO or socket is no file of ours to replace: renaming over it would
    // take /dev/null or a terminal's name away from everyone.
    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    if (replacing && !S_ISREG(existing.st_mode))
        return failWith(S_ISDIR(existing.st_mode) ? EISDIR : EINVAL);
    if (isReadOnly(target)) return failWith(EACCES);
    std::string temporary;
    UniqueFd fd = createBeside(target, replacing ? 0600 : 0666, temporary);
    if (!fd.valid()) {
        const int error = errno;
        if ((error == EACCES || error == EPERM) && ::access(target.c_str(), F_OK) == 0)
            return writeInPlace(target, contents);
        return failWith(error);
    }
    if (replacing) giveModeAndOwnerOf(fd.get(), existing);

    bool written = writeAll(fd.get(), contents) && ::fsync(fd.get()) == 0;
    written = ::close(fd.release()) == 0 && written;
    if (!written || (beforeRename && !beforeRename())) {
        const int error = errno;
        std::remove(temporary.c_str());
        errno = error;
        return false;
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        std::remove(temporary.c_str());
        errno = error;
        return false;
    }
    // The rename itself must reach the disk too.
    UniqueFd folder(::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) ::fsync(folder.get());
    return true;
}

void giveModeAndOwnerOf(int fd, const struct stat& old) {
    // The owner first: a change of owner clears the mode's special bits anyway.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not root: the group still may be one of ours.
            const int ignored = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
            (void)ignored;
        }
    }
    // Set-user-ID, set-group-ID and sticky bits belong to the file that was checked,
    // not to whatever text replaces it.
    ::fchmod(fd, old.st_mode & 0777);
}

const char* specialFileKind(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT && isLink(path) ? "a symbolic link to nothing" : nullptr;
    if (S_ISREG(info.st_mode)) return nullptr;
    if (S_ISDIR(info.st_mode)) return "a directory";
    if (S_ISFIFO(info.st_mode)) return "a FIFO";
    if (S_ISCHR(info.st_mode)) return "a character device";
    if (S_ISBLK(info.st_mode)) return "a block device";
    if (S_ISSOCK(info.st_mode)) return "a socket";
    return "a special file";
}

std::string writeFailureText(const std::string& path, int error) {
    if (const char* kind = specialFileKind(path))
        return std::string("it is ") + kind + ", not a regular file; nothing was changed";
    return std::strerror(error);
}

}  // namespace kerrova
