/*
 * Checks where the trace goes, when its file is rotated, who may read it, and what is written or
 * withheld. Text reaches the file through `TraceLog` and frames through `TraceBytes`, which writes
 * a marker instead while a `SensitiveTransfer` is alive on the calling thread. Folder, file names
 * and rotation limit are settings of the whole process, so the tests work in a temporary
 * `TraceFolder`. Files of an earlier run must be in place before the first write, because that
 * write opens the trace and rotates them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/TraceLog.h"
#include "link/UDPCommController.h"
#include "protocol/ProbeProtocol.h"
#include "support/ScriptedPeer.h"
#include "support/TestSupport.h"
#include "support/TraceFolder.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

TEST(TraceLog, StartRotatesThePreviousRunsFileAway) {
    TraceFolder t;
    writeFile(t.dir.file("usblog.txt"), "last run\r\n");
    writeFile(t.dir.file("usblog_old.txt"), "run before\r\n");
    // The first write moves the existing file to the old name and replaces the one there, so a
    // single earlier run is kept.
    TraceLog("first %d\r\n", 1);
    EXPECT_EQ(t.current(), "first 1\r\n");
    EXPECT_EQ(t.old(), "last run\r\n");
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    // Keeps the permission bits without the file type. A failed `stat` gives 0, which matches
    // neither mode the tests expect.
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Every frame is in the trace: only its owner may read it, whatever the umask.
TEST(TraceLog, FileIsPrivateToItsOwner) {
    TraceFolder t;
    // With an empty umask nothing is stripped from the mode, so 0600 can come only from the trace
    // code itself. The umask belongs to the whole process and is put back before the check.
    mode_t mask = ::umask(0);
    writeFile(t.dir.file("usblog.txt"), "last run\r\n");
    ::chmod(t.dir.file("usblog.txt").c_str(), 0644);
    TraceLog("x\r\n");
    ::umask(mask);
    EXPECT_EQ(modeOf(t.dir.file("usblog.txt")), 0600u);
}

TEST(TraceLog, ProgramsWithTheirOwnNamesKeepTheirOwnFiles) {
    TraceFolder t;
    writeFile(t.dir.file("usblog.txt"), "the window's\r\n");
    tracelog::setFileNames(tracelog::kCliFileName, tracelog::kCliOldFileName);
    TraceLog("cli\r\n");
    // The names outlast the test, so they are put back at once.
    tracelog::setFileNames(tracelog::kFileName, tracelog::kOldFileName);
    EXPECT_EQ(readFile(t.dir.file("kerrova-cli-log.txt")), "cli\r\n");
    EXPECT_EQ(t.current(), "the window's\r\n");
    // No old file means that the other program's trace was not rotated.
    EXPECT_FALSE(std::filesystem::exists(t.dir.file("usblog_old.txt")));
}

// Sets an environment variable for one test, and puts the old value back.
struct ScopedEnv {
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // Copied into a string, because `setenv` may invalidate the pointer that `getenv`
        // returned.
        if (const char* old = std::getenv(name)) old_ = old;
        // Tells a variable that was unset from one that was set but empty, so that each is
        // restored as it was.
        had_ = std::getenv(name) != nullptr;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // Keeps the pointer, not a copy: the name must outlive the object, as a string literal does.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(TraceLog, FolderThatCannotTakeTheFileGivesWayToTheStateFolder) {
    // Declared outside the blocks, so the folders outlive the trace settings that lead into them.
    TempDir state, home;
    {
        TraceFolder t;
        ScopedEnv xdg("XDG_STATE_HOME", state.path());
        // A missing trace folder is not created; the trace moves to a `kerrova` folder below the
        // state folder, which is created with access for its owner alone.
        tracelog::setDirectory(t.dir.file("not-there"));
        TraceLog("installed\r\n");
        EXPECT_EQ(tracelog::currentPath(), state.file("kerrova/usblog.txt"));
        EXPECT_EQ(readFile(state.file("kerrova/usblog.txt")), "installed\r\n");
        EXPECT_EQ(modeOf(state.file("kerrova")), 0700u);
    }
    {
        // Without the variable (or with a relative one): below the home folder.
        TraceFolder t;
        // A relative path is passed over as if the variable were unset, and the missing folders
        // below the home folder are created.
        ScopedEnv xdg("XDG_STATE_HOME", "relative/state");
        ScopedEnv homeVariable("HOME", home.path());
        tracelog::setDirectory(t.dir.file("not-there"));
        TraceLog("home\r\n");
        EXPECT_EQ(readFile(home.file(".local/state/kerrova/usblog.txt")), "home\r\n");
    }
}

TEST(TraceLog, SystemFoldersAreThoseOfAnInstalledProgram) {
    // Whole path components count: "/usr" itself and what lies below it match, while "/usrdata"
    // merely shares the first letters.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/usr/bin", true},      {"/usr/local/bin", true},
        {"/usr", true},          {"/usr/lib/kerrova", true},
        {"/usrdata/bin", false}, {"/home/ann/kerrova/build/bin", false},
        {"/tmp/build", false},
    };
    for (const auto& [folder, system] : cases)
        EXPECT_EQ(tracelog::isSystemFolder(folder), system) << folder;
}

// Root may write into /usr/bin; the installed program's trace still goes to the
// state folder.
TEST(TraceLog, ProgramInASystemFolderTracesToTheStateFolderEvenWhereItCouldWrite) {
    TempDir state;
    {
        TraceFolder t;
        ScopedEnv xdg("XDG_STATE_HOME", state.path());
        tracelog::setDirectory("/usr/bin");
        TraceLog("installed\r\n");
        EXPECT_EQ(tracelog::currentPath(), state.file("kerrova/usblog.txt"));
        tracelog::closeFile();
    }
    EXPECT_FALSE(std::filesystem::exists("/usr/bin/usblog.txt"));
    // Clears up after a failed check above. Removing a file that does not exist is no error.
    std::filesystem::remove("/usr/bin/usblog.txt");
    EXPECT_EQ(readFile(state.file("kerrova/usblog.txt")), "installed\r\n");
}

TEST(TraceLog, WriteThatCrossesTheLimitLandsInTheOldFile) {
    TraceFolder t;
    // The limit is no hard maximum: 12 + 12 = 24 bytes exceed 20, but the second text stays whole
    // in the current file, and the rotation waits for the third write.
    tracelog::setRotateLimit(20);
    TraceLog("0123456789\r\n");  // 12 bytes
    TraceLog("abcdefghij\r\n");  // 24 bytes: past the limit, still in this file
    EXPECT_EQ(t.current(), "0123456789\r\nabcdefghij\r\n");
    TraceLog("next\r\n");
    EXPECT_EQ(t.old(), "0123456789\r\nabcdefghij\r\n");
    EXPECT_EQ(t.current(), "next\r\n");
}

TEST(TraceLog, TwoThreadsWriteWholeLines) {
    TraceFolder t;
    auto writer = [](char tag) {
        for (int i = 0; i < 500; ++i) TraceLog("%c line %03d of the writer\r\n", tag, i);
    };
    std::thread a(writer, 'A'), b(writer, 'B');
    a.join();
    b.join();
    std::string text = t.current();
    size_t lines = 0, start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        EXPECT_EQ(end - start, 24u) << text.substr(start, end - start);
        ++lines;
    }
    EXPECT_EQ(lines, 1000u);
}

TEST(TraceLog, ExchangeNotesCrcErrorsAndRefusals) {
    TraceFolder t;
    int calls = 0;
    // Request 1 is the sync, 2 gets the CRC error, 3 is its resend, and 4 is the second serial
    // number read, which is refused. The sequence number 0x2A is set by hand so that the trace can
    // be checked for it.
    ScriptedPeer peer([&](const Bytes& request) -> std::vector<Reply> {
        ++calls;
        if (calls == 2) return {{frameBytes(CrcErrorAnswer, request[1])}};
        if (calls == 4) return {{frameBytes(NakAnswer, 0x2A)}};
        return {{frameBytes(request[0], request[1])}};
    });
    UDPCommController link(kLoopback, peer.port());
    ProbeProtocol protocol(&link);
    int32_t serial = 0;
    EXPECT_EQ(protocol.GetSerialNumber(serial), 0);  // sync, CRC error, resend answered
    EXPECT_EQ(protocol.GetSerialNumber(serial), -1);
    EXPECT_EQ(t.current(), "CRC error detected.  Resend\r\nNAK_RESP seq=0x2A\r\n");
}

}  // namespace

namespace {

TEST(TraceBytes, DumpsHexOrDecimalAndWithholdsSensitiveFrames) {
    TraceFolder t;
    const uint8_t bytes[] = {0x4A, 0x00, 0xFF};
    TraceBytes("sent msg: ", bytes, 3);
    TraceBytes("csv, ", bytes, 3, DumpStyle::Decimal);
    {
        SensitiveTransfer secret;
        { SensitiveTransfer nested; }
        TraceBytes("sent msg: ", bytes, 3);
    }
    TraceBytes("recv: ", bytes, 1);
    EXPECT_EQ(t.current(),
              "sent msg: 4A 00 FF \r\n"
              "csv, 74, 0, 255, \r\n"
              "sent msg: <withheld>\r\n"
              "recv: 4A \r\n");
}

TEST(TraceBytes, SensitiveMarkIsPerThread) {
    TraceFolder t;
    SensitiveTransfer secret;
    const uint8_t byte = 0x11;
    // The other thread dumps while this one holds the mark, and its byte must still appear in the
    // trace.
    std::thread other([&] { TraceBytes("other: ", &byte, 1); });
    other.join();
    EXPECT_EQ(t.current(), "other: 11 \r\n");
}

}  // namespace
