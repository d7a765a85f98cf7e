// kerrova-cli images and update against the simulator, over UDP and the
// pseudo-terminal. A whole update takes the Part's 30 s restart wait.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "firmware/ImageFiles.h"
#include "protocol/Opcodes.h"
#include "support/PtySimulatorFixture.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// The arguments join the command line unquoted, so a path with a space in it would reach the
// program as two arguments.
CommandResult cli(const std::string& arguments) {
    return runCommand(builtProgram("kerrova-cli") + " " + arguments);
}

// Reads the port from the running server, so the fixture has to outlive every command given this
// address.
std::string udp(const SimulatorFixture& f) {
    return "127.0.0.1:" + std::to_string(f.server.port());
}

// The newline that ends the text adds no empty entry: "a\nb\n" gives two lines. Empty text gives
// an empty vector, so callers check for that before they use back() or an index.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Keeps the order of the frames and drops their payload, so the tests can compare whole sequences.
// Each frame must reach as far as kOpcodeByte.
std::vector<uint8_t> opcodes(const std::vector<Frame>& frames) {
    std::vector<uint8_t> ops;
    for (const Frame& f : frames) ops.push_back(f[kOpcodeByte]);
    return ops;
}

// The lambda returns by value, so the image is copied inside withState and no reference to the
// simulator's state gets out.
std::vector<uint8_t> storedImage(sim::ProbeSimulator& simulator) {
    return simulator.withState([](sim::ProbeState& s) { return s.firmware.image; });
}

// One image file in a folder of its own.
struct ImageFile {
    // The size is that of the whole file, header included: 1000 gives 64 bytes of header and 936
    // of data. It must be at least 64, or the unsigned subtraction wraps around. The file is
    // written in the body, when both dir and bytes exist.
    explicit ImageFile(size_t size = 1000) : bytes(makeImage("Probe", "4.00", size - 64)) {
        writeImage(path(), bytes);
    }
    std::string path() const { return dir.file("probe-4.00.img"); }
    TempDir dir;
    std::vector<uint8_t> bytes;
};

// The status lines of a whole run: each text once, in order.
void expectWholeRun(const std::string& err) {
    const auto got = lines(err);
    // Keeps got[3] and got.end() - 4 inside the vector. In a helper, ASSERT leaves only the
    // helper, so the calling test goes on with its own checks.
    ASSERT_GE(got.size(), 6u) << err;
    EXPECT_EQ(got[0], "Connecting to target");
    EXPECT_EQ(got[1], "Erasing flash");
    EXPECT_EQ(got[2], "Downloading image (0% complete)");
    // The first of the 18 blocks of a 1000-byte image brings the download to between 5 and 6
    // percent, shown as 5. Another image size would change this text.
    EXPECT_EQ(got[3], "Downloading image (5% complete)");
    const std::vector<std::string> tail(got.end() - 4, got.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"Downloading image (100% complete)", "Verifying image",
                                        "Resetting target", "Recover complete"}));
    // Compares neighbours, so progress that stays on the same percentage must not print its line
    // again.
    for (size_t i = 1; i < got.size(); ++i) EXPECT_NE(got[i], got[i - 1]);
}

TEST(FirmwareCli, ImagesListsSoundImagesSortedByPath) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("images"));
    writeImage(dir.file("images/probe-4.00.img"), makeImage("Probe", "4.00", 100));
    writeImage(dir.file("images/probe-3.90.img"), makeImage("Probe", "3.90", 100));
    // Ten bytes cannot hold the 64-byte header. The file is passed over without a message, which
    // is why err is expected empty below.
    writeImage(dir.file("images/short.img"), std::vector<uint8_t>(10, 0));
    // With no folder argument the search starts from the current directory, hence the cd, and the
    // printed paths stay relative. With a folder named, as in the next call, they begin with that
    // folder.
    auto r = runCommand("cd " + dir.path() + " && " + builtProgram("kerrova-cli") + " images");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "Probe v3.90\timages/probe-3.90.img\n"
              "Probe v4.00\timages/probe-4.00.img\n");
    EXPECT_EQ(r.err, "");
    r = cli("images " + dir.file("images"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(lines(r.out).size(), 2u);
    EXPECT_EQ(lines(r.out)[0], "Probe v3.90\t" + dir.file("images") + "/probe-3.90.img");
    // A folder that does not exist counts as an empty listing, not as an error; two folders are a
    // usage error with exit code 2.
    r = cli("images " + dir.file("nothing-here"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(cli("images a b").exitCode, 2);
}

// Every refusal comes before the first frame.
TEST(FirmwareCli, ChecksComeBeforeAnythingIsSent) {
    SimulatorFixture f;
    ImageFile image;
    auto broken = makeImage("Probe", "4.00", 500);
    // Offset 300 lies in the data, behind the 64-byte header. The header CRC still holds, so only
    // the check over the data can refuse this file.
    broken[300] ^= 1;
    writeImage(image.dir.file("broken.img"), broken);
    struct Case {
        std::string arguments;
        int exitCode;
        std::string err;  // empty: only the exit code is checked (a usage message)
    };
    const std::string warning =
        "WARNING!  The recover process will remove all configuration and data files.  Are "
        "you sure you want to continue?\n";
    // Exit code 1 is a refusal with its text, 2 a usage error or a recover not confirmed. The
    // order of the checks shows in two cases without --yes: recover over UDP gives the USB text
    // and a broken image gives the file text, both instead of the warning.
    const Case cases[] = {
        {"update " + udp(f) + " " + image.dir.file("broken.img"), 1, "Invalid image file\n"},
        {"update " + udp(f) + " " + image.dir.file("missing.img"), 1, "Invalid image file\n"},
        {"update --recover --yes " + udp(f) + " " + image.path(), 1,
         "Recover on USB connection only\n"},
        {"update --recover " + udp(f) + " " + image.path(), 1, "Recover on USB connection only\n"},
        {"update --recover usb " + image.path(), 2, warning},
        {"update --recover serial:/dev/null " + image.path(), 2, warning},
        {"update --recover usb " + image.dir.file("broken.img"), 1, "Invalid image file\n"},
        {"update 300.1.1.1 " + image.path(), 2, ""},
        {"update " + udp(f), 2, ""},
        {"update --force " + udp(f) + " " + image.path(), 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        auto r = cli(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, "");
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
    }
    // All the UDP cases share this simulator, so one look after the loop covers them. A failure
    // here does not tell which case sent the frame.
    EXPECT_TRUE(f.receivedSettled(0).empty());
}

TEST(FirmwareCli, SilentProbeIsConnectFailedAndNothingElseIsSent) {
    sim::SimOptions options = SimulatorFixture::recorded();
    options.faults.silent = true;
    SimulatorFixture f(options);
    ImageFile image;
    auto r = cli("update " + udp(f) + " " + image.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Connect failed.\n");
    // The number of frames is left open, since the connect may repeat its request; what counts is
    // that no other opcode follows.
    for (uint8_t op : opcodes(f.receivedSettled(1))) EXPECT_EQ(op, opcode::GetSerialNumber);
}

TEST(FirmwareCli, VerifyFailureEndsWithItsTextAndNoReset) {
    SimulatorFixture f;
    f.simulator.withState([](sim::ProbeState& s) { s.firmware.verifyFails = true; });
    ImageFile image;
    auto r = cli("update " + udp(f) + " " + image.path());
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_FALSE(lines(r.err).empty());
    // Progress lines come before the failure, so only the last line is compared.
    EXPECT_EQ(lines(r.err).back(), "Image not properly verified");
    const auto ops = opcodes(f.receivedSettled(1));
    EXPECT_EQ(std::count(ops.begin(), ops.end(), opcode::ResetProbe), 0);
    // Verification comes after the last block, so the whole file is stored although the run fails.
    // The comparison includes the header, which is sent along with the data.
    EXPECT_EQ(storedImage(f.simulator), image.bytes);
}

// Interruptions of an update: CliSignalsTest.

// The connect of info (sync, 13, 15), then the work link's own sync before the erase.
TEST(FirmwareCli, UpdateOverUdp) {
    SimulatorFixture f;
    ImageFile image;
    auto r = cli("update " + udp(f) + " " + image.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    expectWholeRun(r.err);
    EXPECT_EQ(storedImage(f.simulator), image.bytes);
    std::vector<uint8_t> expected = {opcode::GetSerialNumber, opcode::GetSerialNumber,
                                     opcode::GetFirmwareVersion, opcode::GetSerialNumber,
                                     opcode::EraseFlash};
    // These are the blocks for the default 1000-byte ImageFile; another size needs another count
    // here.
    expected.insert(expected.end(), 18, opcode::WriteImageBlock);
    expected.insert(expected.end(), {opcode::VerifyImage, opcode::ResetProbe});
    // The sequence has 5 + 18 + 2 = 25 frames. Asking for one more takes in the first poll after
    // the reset.
    auto ops = opcodes(f.receivedSettled(expected.size() + 1));
    ASSERT_GT(ops.size(), expected.size());
    // Polls until the restarted probe answers.
    for (size_t i = expected.size(); i < ops.size(); ++i)
        EXPECT_EQ(ops[i], opcode::GetFirmwareVersion);
    // Cuts off the polls, whose number depends on how long the restart takes. The ASSERT above
    // makes sure that this only shortens the list.
    ops.resize(expected.size());
    EXPECT_EQ(ops, expected);
    // The version is the one makeImage put in the header, so the probe answers as the new
    // firmware, with its serial number kept.
    EXPECT_EQ(cli("info " + udp(f)).out, "S/N: 12345  Version: 4.00\n");
}

TEST(FirmwareCli, UpdateOverThePseudoTerminal) {
    PtySimulatorFixture pty;
    ImageFile image;
    auto r = cli("update serial:" + pty.server.path() + " " + image.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The same status lines as over UDP, including the step from 0 to 5 percent.
    expectWholeRun(r.err);
    EXPECT_EQ(storedImage(pty.simulator), image.bytes);
    EXPECT_EQ(cli("info serial:" + pty.server.path()).out, "S/N: 12345  Version: 4.00\n");
}

// No connect: a probe that needs recovering may not answer one.
TEST(FirmwareCli, RecoverOverThePseudoTerminalStartsWithRecoveryConnect) {
    PtySimulatorFixture pty;
    // Ends the run at verification with exit code 1. The opening frames and the stored image can
    // be checked all the same.
    pty.simulator.withState([](sim::ProbeState& s) { s.firmware.verifyFails = true; });
    ImageFile image;
    // Without --yes the run would stop at the warning with exit code 2.
    auto r = cli("update --recover --yes serial:" + pty.server.path() + " " + image.path());
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_FALSE(lines(r.err).empty());
    EXPECT_EQ(lines(r.err)[0], "Connecting to target");
    EXPECT_EQ(lines(r.err).back(), "Image not properly verified");
    const auto ops = opcodes(pty.simulator.received());
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0], opcode::RecoveryConnect);
    // The erase follows directly, with no GetSerialNumber in between as there is in a normal
    // update.
    EXPECT_EQ(ops[1], opcode::EraseFlash);
    EXPECT_EQ(storedImage(pty.simulator), image.bytes);
}

}  // namespace
