// kerrova-cli's log and follow in CSV and JSON, against the simulator program
// replaying a fixed log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/TestSupport.h"

using namespace kerrova::test;
using nlohmann::json;

namespace {

const std::string kData = KERROVA_E2E_DATA;

// Keeps the shell from splitting or expanding a path. The text itself must not contain a single
// quote, which would end the quoting early.
std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// The simulator program replaying the fixed log, on a free loopback port.
struct FixedLogProbe {
    // Port 0 asks for a free port, so tests can run side by side. The extra arguments go after the
    // fixed ones.
    explicit FixedLogProbe(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{builtProgram("kerrova-probe-sim"), "--port", "0", "--log",
                                      kData + "/fixed-log.txt"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        sim = std::make_unique<ChildProcess>(argv);
        const std::string first = sim->readLine();  // "udp 127.0.0.1 PORT"
        device = "127.0.0.1:" + first.substr(first.rfind(' ') + 1);
    }
    CommandResult cli(const std::string& arguments) const {
        return runCommand(builtProgram("kerrova-cli") + " " + arguments);
    }
    std::unique_ptr<ChildProcess> sim;
    std::string device;
};

// A line counts once its newline is found: "a\nb\n" gives a and b, while an unfinished last line
// is left out. Joined to the fixed offset of five, this gives the event count.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The rows of a CSV file as Python's csv module reads them (strict: a malformed
// quote is an error).
json pythonCsvRows(const std::string& path) {
    TempDir dir;
    // newline='' hands line ends to the csv module untouched, as it needs in order to read CR LF
    // rows and line breaks inside quotes correctly.
    writeFile(dir.file("rows.py"),
              "import csv, json, sys\n"
              "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
              "    print(json.dumps(list(csv.reader(f, strict=True))))\n");
    auto r = runCommand("python3 " + quoted(dir.file("rows.py")) + " " + quoted(path));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // ASSERT cannot be used in a function that returns a value, so a failed run returns an empty
    // array and the caller's row count check stops the test.
    return r.exitCode == 0 ? json::parse(r.out) : json::array();
}

}  // namespace

TEST(CliFormats, CsvOfAFixedLogMatchesTheGoldenFile) {
    FixedLogProbe probe;
    auto r = probe.cli("log --format csv " + probe.device);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The whole output is compared, so column order, quoting and line ends all count; a deliberate
    // format change needs a new golden file.
    EXPECT_EQ(r.out, readFile(kData + "/fixed-log.csv"));
    EXPECT_EQ(r.err, "");
}

TEST(CliFormats, TextFormatIsTheLogByteForByte) {
    FixedLogProbe probe;
    auto plain = probe.cli("log " + probe.device);
    auto text = probe.cli("log --format text " + probe.device);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(text.exitCode, 0) << text.err;
    // Both runs read the same fixed log, so a difference can come only from the option: text has
    // to be the default format.
    EXPECT_EQ(text.out, plain.out);
}

TEST(CliFormats, CsvReadsBackInPythonAsTheTextLogsEvents) {
    FixedLogProbe probe;
    TempDir dir;
    auto csv = probe.cli("log --format csv " + probe.device);
    auto text = probe.cli("log " + probe.device);
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    writeFile(dir.file("log.csv"), csv.out);
    json rows = pythonCsvRows(dir.file("log.csv"));
    const auto lines = splitLines(text.out);
    // Four header lines and the overflow line, then one line per event.
    ASSERT_EQ(rows.size(), lines.size() - 5 + 1);
    // Eight columns, in the order UTC time, local time, code, text, value, unit, temperature,
    // temperature unit. The indexes below depend on that order.
    for (const auto& row : rows) EXPECT_EQ(row.size(), 8u) << row.dump();
    // Row 0 holds the headings, so row 1 pairs with lines[5], the first event. Ten events would
    // mean 15 text lines and 11 rows.
    for (size_t i = 1; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const std::string& line = lines[5 + i - 1];
        std::string made = row[1].get<std::string>() + " event=" + row[3].get<std::string>();
        if (row[3] == "unknown") {
            EXPECT_EQ(line.rfind(made, 0), 0u) << line;
            continue;
        }
        // CSV has no null: an empty field says that the event lacks this part, and the text line
        // then has no such tail.
        if (!row[4].get<std::string>().empty())
            made += " " + row[4].get<std::string>() + row[5].get<std::string>();
        if (!row[6].get<std::string>().empty())
            made += " temperature=" + row[6].get<std::string>() + row[7].get<std::string>();
        EXPECT_EQ(made, line);
    }
}

TEST(CliFormats, JsonParsedBackGivesTheTextLogsFields) {
    FixedLogProbe probe;
    auto r = probe.cli("log --format json " + probe.device);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json log = json::parse(r.out);
    const auto lines = splitLines(probe.cli("log " + probe.device).out);
    // Guards the fixed indexes below and the unsigned subtraction of five.
    ASSERT_GT(lines.size(), 5u);
    EXPECT_EQ("Location: " + log["location"].get<std::string>(), lines[0]);
    EXPECT_EQ("S/N: " + std::to_string(log["serialNumber"].get<int>()) +
                  "  Version: " + log["firmwareVersion"].get<std::string>(),
              lines[1]);
    const json& l = log["limits"];
    char limits[160];
    // Rebuilds the third header line from the JSON numbers. Frequencies need one decimal, so 59.5
    // prints as 59.5 and 60 as 60.0, while voltages and temperatures are whole.
    std::snprintf(
        limits, sizeof limits,
        "Voltage limits:%d/%d  Frequency limits:%3.1f/%3.1f  Temperature limits:%d%s/%d%s",
        l["voltage"]["high"].get<int>(), l["voltage"]["low"].get<int>(),
        l["frequency"]["high"].get<double>(), l["frequency"]["low"].get<double>(),
        l["temperature"]["high"].get<int>(), l["temperature"]["unit"].get<std::string>().c_str(),
        l["temperature"]["low"].get<int>(), l["temperature"]["unit"].get<std::string>().c_str());
    EXPECT_EQ(limits, lines[2]);
    EXPECT_EQ(log["logBufferFull"], true);

    const json& events = log["events"];
    ASSERT_EQ(events.size(), lines.size() - 5);
    // These values are written out rather than taken from the text log, so an error shared by both
    // formats is caught too.
    EXPECT_EQ(events[1]["utcTime"], "2026-03-15T14:31:05Z");
    EXPECT_EQ(events[1]["code"], 17);
    EXPECT_EQ(events[1]["value"], 133);
    EXPECT_EQ(events[1]["unit"], "Vac");
    EXPECT_EQ(events[1]["temperature"], 76);
    // An exact comparison works because the parsed number and the literal are the same decimal,
    // and so the same double.
    EXPECT_EQ(events[3]["value"], 57.9);
    EXPECT_EQ(events[5]["temperature"], 30);  // the external sensor's value
    EXPECT_TRUE(events[0]["value"].is_null());
}

TEST(CliFormats, FollowJsonlGivesAnObjectPerEventThenPerReading) {
    FixedLogProbe probe;
    // Follow keeps running until it is stopped, so it is started as a child and read line by line;
    // cli() would wait for it to end.
    ChildProcess follow({builtProgram("kerrova-cli"), "follow", "--format", "jsonl", probe.device});
    std::vector<json> objects;
    for (int i = 0; i < 12; ++i) {
        const std::string line = follow.readLine();
        // Checked before parsing, because json::parse throws on empty text.
        ASSERT_FALSE(line.empty());
        objects.push_back(json::parse(line));
    }
    // The log's ten events come first, at indexes 0 to 9, and the live readings start at 10. A
    // changed number of events in the fixed log moves this border.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(objects[i]["type"], "event") << i;
    EXPECT_EQ(objects[1]["text"], "VOLTAGE HIGH ALARM");
    for (int i = 10; i < 12; ++i) {
        EXPECT_EQ(objects[i]["type"], "reading");
        EXPECT_EQ(objects[i]["answered"], true);
        EXPECT_GT(objects[i]["voltage"].get<double>(), 100.0);
        EXPECT_NE(objects[i]["line"].get<std::string>().find("Vac"), std::string::npos);
    }
    // An interrupt is the normal way to end follow, so it must exit with 0 and not as a failure.
    EXPECT_EQ(follow.stop(SIGINT), 0);
}

TEST(CliFormats, AFormatTheCommandDoesNotWriteIsAUsageError) {
    FixedLogProbe probe;
    for (const char* arguments :
         {"log --format jsonl ", "log --format xml ", "follow --format csv ", "log --format"}) {
        auto r = probe.cli(arguments + probe.device);
        EXPECT_EQ(r.exitCode, 2) << arguments;
        // Nothing may reach standard output on a usage error, so a script that redirects it does
        // not get half a file.
        EXPECT_EQ(r.out, "") << arguments;
    }
}

TEST(CliFormats, HelpNamesTheFormats) {
    // Help needs no probe, so no simulator is started here.
    auto r = runCommand(builtProgram("kerrova-cli") + " --help");
    EXPECT_EQ(r.exitCode, 0);
    for (const char* form : {"--format F", "csv", "json", "--format jsonl"})
        EXPECT_NE(r.out.find(form), std::string::npos) << form;
}
