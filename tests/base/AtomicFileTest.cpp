#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace
