// The simulator program's journal and control channel, and `kerrova-cli watch`
// driven through them as a user would try it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Opcodes.h"
#include "support/TestSupport.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

struct SimProgram {
    explicit SimProgram(std::vector<std::string> options)
        : child([&] {
              std::vector<std::string> argv = {builtProgram("kerrova-probe-sim"), "--port", "0"};
              argv.insert(argv.end(), options.begin(), options.end());
              return argv;
          }()) {
        std::istringstream words(child.readLine());
        std::string udp, host;
        words >> udp >> host >> port;
        if (udp != "udp") throw std::runtime_error("the simulator did not start");
    }
    std::string device() const { return "127.0.0.1:" + std::to_string(port); }

    ChildProcess child;
    int port = 0;
};

// The stream is closed on return, so the line has left this program's buffer and the simulator can
// read it from the file.
void append(const std::string& path, const std::string& line) {
    std::ofstream out(path, std::ios::app);
    out << line << '\n';
}

// The journal's lines split into words, once it has at least count of them (or after
// a minute, for a broken run).
std::vector<std::vector<std::string>> journalOf(const std::string& path, size_t count) {
    std::vector<std::vector<std::string>> lines;
    for (int i = 0; i < 600; ++i) {
        lines.clear();
        std::istringstream in(readFile(path));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::vector<std::string> fields;
            for (std::string w; words >> w;) fields.push_back(w);
            lines.push_back(fields);
        }
        if (lines.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return lines;
}

TEST(SimJournal, ControlLinesAreCarriedOutAndEveryAddedRecordIsJournaled) {
    TempDir dir;
    const std::string journal = dir.file("journal.txt");
    const std::string control = dir.file("control.txt");
    // Creates the control file before the simulator is started with its name.
    append(control, "");
    SimProgram sim({"--records", "5", "--journal", journal, "--control", control});
    append(control, "event 17 130 2");
    append(control, "clock -3600");
    append(control, "event 20 140");
    append(control, "restart reset");
    append(control, "clear");
    append(control, "replace 99 3");
    append(control, "event 16 120");

    // Seven records come from these commands: two for event 17, one for event 20, two for the
    // restart, one for the clear and one for event 16. The five records the log starts with and
    // the three of the replacement are not journaled.
    const auto lines = journalOf(journal, 7);
    ASSERT_EQ(lines.size(), 7u) << readFile(journal);
    for (const auto& fields : lines) ASSERT_EQ(fields.size(), 6u);
    auto column = [&](size_t line, size_t field) { return lines[line][field]; };
    // Two identical records, then one an hour older by the clock set back.
    EXPECT_EQ(column(0, 3), "17");
    EXPECT_EQ(column(0, 4), "130");
    // Field 0 is left out of the comparison, so the two lines may differ there.
    EXPECT_EQ(std::vector<std::string>(lines[0].begin() + 1, lines[0].end()),
              std::vector<std::string>(lines[1].begin() + 1, lines[1].end()));
    // The clock went back 3600 seconds; asking for only 3500 leaves 100 seconds for the time that
    // passes between the two events.
    EXPECT_LT(std::stoll(column(2, 2)) + 3500, std::stoll(column(0, 2)));
    // The power cycle, the clear, and the other probe's record with its serial number.
    EXPECT_EQ(column(3, 3), "66");
    EXPECT_EQ(column(4, 3), "64");
    EXPECT_EQ(column(5, 3), "80");
    EXPECT_EQ(column(5, 1), "12345");
    EXPECT_EQ(column(6, 1), "99");
    EXPECT_EQ(column(6, 3), "16");

    auto info = runCommand(builtProgram("kerrova-cli") + " info " + sim.device());
    EXPECT_EQ(info.out, "S/N: 99  Version: 3.07\n");
    sim.child.stop(SIGTERM);

    auto help = runCommand(builtProgram("kerrova-probe-sim") + " --help");
    for (const char* text : {"--journal FILE", "--control FILE", "restart keep|reset",
                             "replace SERIAL N", "clock SECONDS", "event CODE VALUE [N]"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

// A long log, an outage over which the log is cleared, then a probe replaced: what a
// user of `watch` sees.
// How many log records the probe has been asked for (its record of requests): once a
// log of N records has been asked N + 1 times, its reader has met its end.
size_t recordReads(const std::string& recordFile) {
    std::istringstream in(readFile(recordFile));
    const std::string read = std::to_string(opcode::ReadLogRecord) + " ";
    size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.rfind(read, 0) == 0;
    return count;
}

// Waits (within a minute, so that a broken run still ends) until the probe has been
// asked for `count` log records.
bool waitForRecordReads(const std::string& recordFile, size_t count) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (recordReads(recordFile) < count) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(SimJournal, WatchPrintsEachEventOnceThroughAClearAndAReplacement) {
    TempDir dir;
    const std::string control = dir.file("control.txt");
    const std::string record = dir.file("record.txt");
    append(control, "");
    SimProgram sim(
        {"--records", "3000", "--control", control, "--serial", "4711", "--record", record});
    ChildProcess watch({builtProgram("kerrova-cli"), "watch", sim.device()});
    // The events from here on are new to the watch once it has read the log to its end.
    ASSERT_TRUE(waitForRecordReads(record, 3000 + 1));
    append(control, "event 17 131");
    EXPECT_NE(watch.readLine().find("VOLTAGE HIGH ALARM"), std::string::npos);
    append(control, "silent on");
    EXPECT_EQ(watch.readLine(), sim.device() + ": stopped answering");
    append(control, "clear");
    append(control, "event 18 99");
    append(control, "silent off");
    EXPECT_EQ(watch.readLine(), sim.device() + ": answering again");
    EXPECT_NE(watch.readLine().find("LOG HAS BEEN CLEARED"), std::string::npos);
    EXPECT_NE(watch.readLine().find("VOLTAGE LOW ALARM"), std::string::npos);
    const size_t readsBefore = recordReads(record);
    append(control, "replace 815 200");
    // The other probe's log is read to its end before its new event.
    ASSERT_TRUE(waitForRecordReads(record, readsBefore + 200 + 1));
    append(control, "event 20 141");
    const std::string line = watch.readLine();
    EXPECT_NE(line.find("PEAK"), std::string::npos) << line;
    watch.stop(SIGTERM);
    sim.child.stop(SIGTERM);
}

}  // namespace
