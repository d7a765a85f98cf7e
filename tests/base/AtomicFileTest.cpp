#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/AtomicFile.h"
#include "base/TraceLog.h"
#include "support/TestSupport.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

constexpr uid_t kNobody = 65534;

// Runs the check as a user who cannot create files in `folder`: as root, on a
// thread of its own whose effective user becomes nobody (the folder stays root's,
// 0755): the raw system calls change that thread alone, where the C library's would
// change the whole test. Otherwise the folder loses its write permission for the
// check. No child process: a forked copy of the test could only run
// async-signal-safe code. True when the check held.
bool asUserWhoCannotCreateIn(const std::string& folder, const std::function<bool()>& check) {
    const bool root = ::geteuid() == 0;
    if (!root) {
        ::chmod(folder.c_str(), 0555);
        const bool held = check();
        ::chmod(folder.c_str(), 0755);
        return held;
    }
    bool held = false;
    std::thread nobody([&] {
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
            ::syscall(SYS_setresgid, -1, kNobody, -1) != 0 ||
            ::syscall(SYS_setresuid, -1, kNobody, -1) != 0)
            return;
        held = check();
        // Back to root before the thread ends, so nothing else ever runs as nobody.
        if (::syscall(SYS_setresuid, -1, 0, -1) != 0 || ::syscall(SYS_setresgid, -1, 0, -1) != 0)
            std::abort();
    });
    nobody.join();
    return held;
}

TEST(AtomicFile, FolderThatTakesNoNewFileIsWrittenInPlace) {
    TempDir dir, traceDir;
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(traceDir.path().c_str(), 0777);
    const std::string path = dir.file("log.txt");
    writeFile(path, "old text, longer than the new one\r\n");
    ::chmod(path.c_str(), 0666);
    tracelog::setDirectory(traceDir.path());
    EXPECT_TRUE(
        asUserWhoCannotCreateIn(dir.path(), [&] { return writeFileAtomically(path, "new\r\n"); }));
    tracelog::setDirectory("");
    EXPECT_EQ(readFile(path), "new\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_NE(readFile(traceDir.file(tracelog::kFileName)).find("written in place"),
              std::string::npos);
}

TEST(AtomicFile, NewFileInAFolderThatTakesNoneFails) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_TRUE(asUserWhoCannotCreateIn(dir.path(), [&] {
        return !writeFileAtomically(dir.file("new.txt"), "x") && errno == EACCES;
    }));
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.txt")));
}

// Made read-only by its owner: kept, whoever saves (root gets past the permission
// check, and the folder would let anyone replace it).
TEST(AtomicFile, ReadOnlyFileIsRefused) {
    TempDir dir;
    const std::string path = dir.file("keep.txt");
    writeFile(path, "kept\r\n");
    ::chmod(path.c_str(), 0444);
    errno = 0;
    EXPECT_FALSE(writeFileAtomically(path, "replaced\r\n"));
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(readFile(path), "kept\r\n");
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0444));
}

// Another user's link in /tmp pointing at a file we may write: following it would
// let them choose what we overwrite.
TEST(AtomicFile, ForeignLinkInASharedStickyFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
    TempDir shared, own;
    ::chmod(shared.path().c_str(), 01777);
    const std::string target = own.file("secret.txt");
    writeFile(target, "theirs\r\n");
    ::chmod(target.c_str(), 0600);
    const std::string link = shared.file("log.txt");
    std::filesystem::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);

    errno = 0;
    EXPECT_FALSE(writeFileAtomically(link, "overwritten\r\n"));
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(readFile(target), "theirs\r\n");
    EXPECT_TRUE(std::filesystem::is_symlink(link));

    // A link of our own in the same folder is followed as before; so is one whose
    // owner also owns the folder.
    const std::string mine = shared.file("mine.txt");
    std::filesystem::create_symlink(target, mine);
    EXPECT_TRUE(writeFileAtomically(mine, "ours\r\n"));
    EXPECT_EQ(readFile(target), "ours\r\n");
}

// Special files made in a temporary folder, each named directly and through a link.
struct SpecialFile {
    const char* name;
    const char* kind;
    // Makes it at path; false when this machine does not let us (mknod needs root).
    std::function<bool(const std::string& path)> make;
};

bool makeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

std::vector<SpecialFile> specialFiles() {
    return {
        {"fifo", "a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0666) == 0; }},
        {"folder", "a directory",
         [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; }},
        {"socket", "a socket", makeSocket},
        // The null device's numbers, but a node of our own in the temporary folder.
        {"null", "a character device",
         [](const std::string& p) {
             return ::geteuid() == 0 && ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         }},
    };
}

TEST(AtomicFile, OnlyARegularFileIsReplaced) {
    for (const SpecialFile& special : specialFiles()) {
        TempDir dir;
        const std::string path = dir.file(special.name);
        if (!special.make(path)) {
            std::printf("skipped %s: cannot be made here\n", special.name);
            continue;
        }
        const std::string link = dir.file(std::string(special.name) + "-link");
        std::filesystem::create_symlink(path, link);
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        for (const std::string& named : {path, link}) {
            SCOPED_TRACE(named);
            errno = 0;
            EXPECT_FALSE(writeFileAtomically(named, "text\r\n"));
            EXPECT_EQ(errno, std::string(special.name) == "folder" ? EISDIR : EINVAL);
            ASSERT_NE(specialFileKind(named), nullptr);
            EXPECT_STREQ(specialFileKind(named), special.kind);
            EXPECT_NE(writeFailureText(named, errno).find(special.kind), std::string::npos);
        }
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << special.name << " was replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        // Nothing left beside it: no temporary file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  2);
    }
    // A regular file and a new one still are written.
    TempDir dir;
    EXPECT_EQ(specialFileKind(dir.file("new.txt")), nullptr);
    EXPECT_TRUE(writeFileAtomically(dir.file("new.txt"), "one\r\n"));
    EXPECT_EQ(specialFileKind(dir.file("new.txt")), nullptr);
    EXPECT_TRUE(writeFileAtomically(dir.file("new.txt"), "two\r\n"));
    EXPECT_EQ(readFile(dir.file("new.txt")), "two\r\n");
}

// The in-place path, taken when the folder takes no new file, refuses a FIFO too
// instead of waiting for a reader.
TEST(AtomicFile, FifoInAFolderThatTakesNoNewFileIsRefused) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string path = dir.file("fifo");
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    EXPECT_TRUE(asUserWhoCannotCreateIn(
        dir.path(), [&] { return !writeFileAtomically(path, "x") && errno == EINVAL; }));
    EXPECT_TRUE(std::filesystem::is_fifo(path));
}

// What the user set on the file replaced is kept, except the bits that would give
// the new text rights the old one was checked for.
TEST(AtomicFile, ReplacementKeepsPermissionsWithoutSpecialBits) {
    struct Case {
        mode_t before;
        mode_t after;
    };
    for (const Case c : {Case{0640, 0640}, Case{0604, 0604}, Case{04755, 0755}, Case{02750, 0750},
                         Case{01644, 0644}, Case{07777, 0777}}) {
        SCOPED_TRACE(std::to_string(c.before));
        TempDir dir;
        const std::string path = dir.file("log.txt");
        writeFile(path, "old\r\n");
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        ASSERT_TRUE(writeFileAtomically(path, "new\r\n"));
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.after);
        EXPECT_EQ(readFile(path), "new\r\n");
    }
}

// Root saving over a user's file leaves it the user's: otherwise its owner could no
// longer change or remove what is still their file.
TEST(AtomicFile, AnotherUsersFileStaysTheirs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    TempDir dir;
    const std::string path = dir.file("log.txt");
    writeFile(path, "theirs\r\n");
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(writeFileAtomically(path, "new\r\n"));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody);
    EXPECT_EQ(info.st_gid, kNobody);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // And the owner can still write it, as before.
    EXPECT_TRUE(
        asUserWhoCannotCreateIn(dir.path(), [&] { return ::access(path.c_str(), W_OK) == 0; }));
}

// A link to nothing is neither replaced by a file nor written through; the message
// says what stands there.
TEST(AtomicFile, DanglingLinkIsRefused) {
    TempDir dir;
    const std::string link = dir.file("log.txt");
    const std::string nowhere = dir.file("missing/target.txt");
    std::filesystem::create_symlink(nowhere, link);
    const std::string chained = dir.file("chain.txt");
    std::filesystem::create_symlink(link, chained);
    for (const std::string& named : {link, chained}) {
        SCOPED_TRACE(named);
        errno = 0;
        EXPECT_FALSE(writeFileAtomically(named, "new\r\n"));
        EXPECT_EQ(errno, ENOENT);
        EXPECT_STREQ(specialFileKind(named), "a symbolic link to nothing");
        EXPECT_EQ(writeFailureText(named, ENOENT),
                  "it is a symbolic link to nothing, not a regular file; nothing was changed");
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_symlink(chained));
    EXPECT_EQ(std::filesystem::read_symlink(link), nowhere);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(nowhere)));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);
}

// The umask as the kernel shows it, read without changing it.
int umaskSeen() {
    const std::string status = readFile("/proc/self/status");
    const size_t at = status.find("Umask:");
    return at == std::string::npos ? -1 : std::stoi(status.substr(at + 6), nullptr, 8);
}

// A new file gets the mode any new file gets, and the umask is never changed on the
// way: a file another thread makes meanwhile must not be world-writable.
TEST(AtomicFile, NewFilesFollowTheUmaskWithoutChangingIt) {
    if (umaskSeen() < 0) GTEST_SKIP() << "this kernel does not show the umask";
    const mode_t saved = ::umask(027);
    TempDir dir;
    std::atomic<bool> done{false};
    std::atomic<int> changed{0};
    std::thread watcher([&] {
        while (!done)
            if (umaskSeen() != 027) ++changed;
    });
    for (int i = 0; i < 300; ++i) {
        const std::string path = dir.file("new" + std::to_string(i) + ".txt");
        ASSERT_TRUE(writeFileAtomically(path, "x"));
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        ASSERT_EQ(info.st_mode & 07777, 0640u);
    }
    done = true;
    watcher.join();
    ::umask(saved);
    EXPECT_EQ(changed, 0);
}

// Written in place (the folder takes no new file), a set-user-ID file loses the bit
// too.
TEST(AtomicFile, InPlaceWriteDropsSpecialBits) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string path = dir.file("log.txt");
    writeFile(path, "old\r\n");
    ::chmod(path.c_str(), 04666);
    EXPECT_TRUE(
        asUserWhoCannotCreateIn(dir.path(), [&] { return writeFileAtomically(path, "new\r\n"); }));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    EXPECT_EQ(readFile(path), "new\r\n");
}

// The trace's rotation keeps the trace private and its owner (root in a user's
// folder), and leaves a link, folder or FIFO put at its names alone (the trace then
// goes to the state folder).
TEST(AtomicFile, TraceRotationKeepsItsOwnerAndLeavesOtherThingsAlone) {
    TempDir dir, state;
    const std::string current = dir.file(tracelog::kFileName);
    const std::string old = dir.file(tracelog::kOldFileName);
    writeFile(current, "earlier run\r\n");
    ::chmod(current.c_str(), 04640);
    tracelog::setDirectory(dir.path());
    TraceLog("fresh\r\n");
    tracelog::setDirectory("");
    EXPECT_EQ(readFile(old), "earlier run\r\n");
    EXPECT_EQ(readFile(current), "fresh\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(current.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(current.c_str(), kNobody, kNobody), 0);
        tracelog::setDirectory(dir.path());
        TraceLog("again\r\n");
        tracelog::setDirectory("");
        ASSERT_EQ(::stat(current.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, kNobody);
        EXPECT_EQ(info.st_gid, kNobody);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }

    // Where the trace goes instead: never the user's own state folder.
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    const std::string elsewhere = state.file("elsewhere.txt");
    writeFile(elsewhere, "not a trace\r\n");
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    for (const Case& c : std::vector<Case>{
             {"link to a file", [&] { std::filesystem::create_symlink(elsewhere, current); }},
             {"dangling link",
              [&] { std::filesystem::create_symlink(state.file("none"), current); }},
             {"folder", [&] { std::filesystem::create_directory(current); }},
             {"FIFO", [&] { ::mkfifo(current.c_str(), 0666); }},
             {"link at the old name", [&] {
                  writeFile(current, "t\r\n");
                  std::filesystem::create_symlink(elsewhere, old);
              }}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(current);
        std::filesystem::remove_all(old);
        c.make();
        const auto before = std::filesystem::symlink_status(current).type();
        const auto oldBefore = std::filesystem::symlink_status(old).type();
        tracelog::setDirectory(dir.path());
        TraceLog("x\r\n");
        tracelog::setDirectory("");
        EXPECT_EQ(std::filesystem::symlink_status(current).type(), before);
        EXPECT_EQ(std::filesystem::symlink_status(old).type(), oldBefore);
        EXPECT_EQ(readFile(elsewhere), "not a trace\r\n");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(state.file("none"))));
    }
    ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
