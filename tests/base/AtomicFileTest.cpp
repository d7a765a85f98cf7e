#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "base/AtomicFile.h"
#include "base/TraceLog.h"
#include "support/TestSupport.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

constexpr uid_t kNobody = 65534;

// Runs the check in a child as a user who cannot create files in `folder`: as root,
// the child becomes nobody (the folder stays root's, 0755); otherwise the folder
// loses its write permission for the child's lifetime. True when the check held.
bool asUserWhoCannotCreateIn(const std::string& folder, const std::function<bool()>& check) {
    const bool root = ::geteuid() == 0;
    if (!root) ::chmod(folder.c_str(), 0555);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!root) ::chmod(folder.c_str(), 0755);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

}  // namespace
