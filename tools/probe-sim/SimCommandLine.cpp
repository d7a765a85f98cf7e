#include "SimCommandLine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "FirmwareHandlers.h"
#include "HidGadgetProbeServer.h"
#include "ProbeSimulator.h"
#include "SimLog.h"
#include "StateFile.h"

namespace kerrova::sim {

namespace {

const char* const kUsage =
    "Usage: kerrova-probe-sim [options]\n"
    "Plays a NET probe over UDP on 127.0.0.1. The first line printed names the\n"
    "endpoint, e.g. \"udp 127.0.0.1 40123\". Stops on SIGINT or SIGTERM.\n"
    "Every command of the probe is answered with state kept for the run: settings\n"
    "written are read back, the clock runs on from the time set, readings vary a\n"
    "little, ClearLog leaves one \"log has been cleared\" record, SuspendLogging holds\n"
    "until ResetProbe (a simulated power cycle). Unknown or malformed requests are\n"
    "refused (answer type 203).\n"
    "\n"
    "  --port N            UDP port to listen on (default 2300; 0 picks a free one)\n"
    "  --pty               serve over a pseudo-terminal with the serial line's\n"
    "                      framing instead of UDP; the first line names it,\n"
    "                      e.g. \"pty /dev/pts/4\"\n"
    "  --hid-gadget NODE   serve the probe as the device side of a USB HID gadget\n"
    "                      (/dev/hidgN; with --model original, as that probe is)\n"
    "  --hid-report-descriptor\n"
    "                      print the report descriptor such a gadget needs and exit\n"
    "  --bridge-gadget DIR serve the probe as the USB-to-UART bridge of a NET probe\n"
    "                      through the FunctionFS function mounted at DIR; bind the\n"
    "                      gadget once the first line (\"bridge DIR\") is printed\n"
    "  --serial N          serial number the probe reports (default 12345)\n"
    "  --firmware TEXT     firmware version text (default 3.07)\n"
    "  --model MODEL       net (default) or original: the original model hands out\n"
    "                      its log as raw entries (ReadFlashEntry) instead of records\n"
    "  --state FILE        initial settings (format below)\n"
    "  --log FILE          the log, replayed from a file (format below)\n"
    "  --records N         a generated log of N records (default 20)\n"
    "  --event-every S     append a new event every S seconds while running\n"
    "  --capacity N        the log holds at most N records (default 65535, what the\n"
    "                      probe's 16-bit record count allows): a full log drops its\n"
    "                      oldest record for each one added\n"
    "  --wander S          readings drift in waves of about S seconds, the voltage\n"
    "                      past its high alarm limit now and then (logged)\n"
    "\n"
    "Fault injection:\n"
    "  --lose-first N      never send the first N answers\n"
    "  --lose-rate R       lose each later answer with probability R (0..1)\n"
    "  --lose-requests R   lose each request with probability R (0..1), as if it\n"
    "                      never arrived\n"
    "  --seed N            seed for --lose-rate and --lose-requests (default 1)\n"
    "  --crc-first N       answer the first N requests with a CRC-error answer (206)\n"
    "  --stray             send a stray answer with the previous sequence number\n"
    "                      before every real answer\n"
    "  --refuse LIST       refuse these opcodes (203), comma-separated, e.g. 13,15\n"
    "  --lose-opcodes LIST never answer these opcodes, comma-separated, e.g. 18,24\n"
    "  --delay-ms N        delay every answer by N milliseconds\n"
    "  --silent            never answer\n"
    "  --serial-noise      with --pty: stray bytes, broken frames and frames with a\n"
    "                      bad CRC between the answers (drawn from --seed)\n"
    "\n"
    "  --record FILE       write every request frame received to FILE (replaced),\n"
    "                      one line each as it arrives: the opcode in decimal, then\n"
    "                      all 66 bytes of the frame (opcode first) in two-digit\n"
    "                      hex, single spaces between, e.g. \"12 0c 05 00 ... 00\".\n"
    "                      Requests that are lost or refused are written too; the\n"
    "                      file may be emptied between two commands (: > FILE).\n"
    "                      Texts such as the e-mail password appear in it as sent.\n"
    "  --journal FILE      write every record the probe adds while running to FILE\n"
    "                      (replaced), one line each as it is added (format below)\n"
    "  --control FILE      carry out the lines appended to FILE while running: clock\n"
    "                      steps, restarts, clears, identical records, another probe\n"
    "                      in this one's place, outages and losses (below)\n"
    "  --help              this text\n"
    "  --version           the program's version\n"
    "\n"
    "Signals while running:\n"
    "  SIGUSR1             quiet from now on: every fault injected, the serial noise\n"
    "                      and the new events of --event-every stop\n"
    "  SIGUSR2             clear the log as ClearLog does\n"
    "  SIGSTOP, SIGCONT    a silent probe (cable pulled) and back again\n"
    "\n";

constexpr long kDefaultRecords = 20;
// generateLog reserves and fills the whole log in memory before the probe starts, so --records
// needs a ceiling.
constexpr long kMaxRecords = 50000000;

// Does not return, so callers carry on after a failed check without an else or a dummy value. The
// message goes to stderr, which keeps stdout for the endpoint line and the help.
[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "kerrova-probe-sim: %s (see --help)\n", message.c_str());
    std::exit(2);
}

// Accepts text only if all of it is a decimal number from low to high, both included. Option names
// are passed in just for the message.
long parseNumber(const char* option, const char* text, long low, long high) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // Each test catches a different input: errno a number too large for long, end == text an empty
    // or non-numeric text, *end trailing characters as in "12x", and the last two the option's own
    // limits.
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        usageError(std::string("bad value for ") + option + ": " + text);
    return value;
}

double parseRate(const char* option, const char* text) {
    char* end = nullptr;
    double value = std::strtod(text, &end);
    // The range test is negated on purpose: strtod accepts "nan", and since comparisons with NaN
    // are false, "value < 0.0 || value > 1.0" would let it through. Overflow needs no errno check
    // because the infinity it yields is above 1.
    if (end == text || *end != '\0' || !(value >= 0.0 && value <= 1.0))
        usageError(std::string("bad value for ") + option + ": " + text);
    return value;
}

// Adds to the set instead of replacing it, so "--refuse 13 --refuse 15" equals "--refuse 13,15",
// and duplicates collapse. An empty item between commas, as in "13,,15", is a usage error because
// parseNumber rejects empty text. The limit of 255 keeps the cast to uint8_t lossless.
void parseOpcodes(const char* option, const char* text, std::set<uint8_t>& opcodes) {
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ','))
        opcodes.insert(static_cast<uint8_t>(parseNumber(option, item.c_str(), 0, 255)));
}

// The upper limit 1 << 30 (1073741824) fits an int, so the cast cannot change the value. Negative
// numbers are refused.
int intOption(const char* option, const char* text) {
    return static_cast<int>(parseNumber(option, text, 0, 1 << 30));
}

}  // namespace

SimCommandLine parseCommandLine(int argc, char** argv) {
    SimCommandLine line;
    SimOptions& options = line.options;
    ProbeState& state = options.initial;
    std::string logFile, stateFile, serial, firmware;
    long records = kDefaultRecords;
    long capacity = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usageError("missing value for " + arg);
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(ProbeSimulator::kControlHelp, stdout);
            std::fputs("\n", stdout);
            std::fputs(kFirmwareOptionsHelp, stdout);
            std::fputs("\n", stdout);
            std::fputs(kLogFileHelp, stdout);
            std::fputs("\n", stdout);
            std::fputs(kStateFileHelp, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::puts("kerrova-probe-sim " KERROVA_VERSION);
            std::exit(0);
        } else if (arg == "--port") {
            line.port = parseNumber("--port", value(), 0, 65535);
        } else if (arg == "--serial") {
            serial = value();
            parseNumber("--serial", serial.c_str(), 0, 4294967295L);
        } else if (arg == "--firmware") {
            firmware = value();
        } else if (arg == "--model") {
            std::string model = value();
            if (model != "net" && model != "original") usageError("bad value for --model");
            state.model = model == "net" ? SimModel::Net : SimModel::Original;
        } else if (arg == "--state") {
            stateFile = value();
        } else if (arg == "--log") {
            logFile = value();
        } else if (arg == "--records") {
            records = parseNumber("--records", value(), 0, kMaxRecords);
        } else if (arg == "--capacity") {
            capacity = parseNumber("--capacity", value(), 1, kMaxRecords);
        } else if (arg == "--event-every") {
            state.eventEverySeconds = intOption("--event-every", value());
        } else if (arg == "--wander") {
            state.wanderSeconds = intOption("--wander", value());
        } else if (arg == "--lose-first") {
            options.faults.loseFirst = intOption("--lose-first", value());
        } else if (arg == "--lose-rate") {
            options.faults.loseRate = parseRate("--lose-rate", value());
        } else if (arg == "--lose-requests") {
            options.faults.loseRequests = parseRate("--lose-requests", value());
        } else if (arg == "--seed") {
            options.faults.seed =
                static_cast<uint32_t>(parseNumber("--seed", value(), 0, 4294967295L));
        } else if (arg == "--crc-first") {
            options.faults.crcFirst = intOption("--crc-first", value());
        } else if (arg == "--stray") {
            options.faults.stray = true;
        } else if (arg == "--refuse") {
            parseOpcodes("--refuse", value(), options.faults.refuse);
        } else if (arg == "--lose-opcodes") {
            parseOpcodes("--lose-opcodes", value(), options.faults.lose);
        } else if (arg == "--journal") {
            line.journalFile = value();
        } else if (arg == "--control") {
            line.controlFile = value();
        } else if (arg == "--record") {
            line.recordFile = value();
        } else if (arg == "--delay-ms") {
            options.faults.delayMs =
                static_cast<int>(parseNumber("--delay-ms", value(), 0, 600000));
        } else if (arg == "--silent") {
            options.faults.silent = true;
        } else if (arg == "--hid-gadget") {
            line.hidGadget = value();
        } else if (arg == "--hid-report-descriptor") {
            std::fwrite(HidGadgetProbeServer::kReportDescriptor, 1,
                        HidGadgetProbeServer::kReportDescriptorSize, stdout);
            std::exit(0);
        } else if (arg == "--bridge-gadget") {
            line.bridgeGadget = value();
        } else if (arg == "--pty") {
            line.pty = true;
        } else if (arg == "--serial-noise") {
            line.serialNoise = true;
        } else if (parseFirmwareOption(arg, value, state.firmware)) {
        } else {
            usageError("unknown option " + arg);
        }
    }

    if (line.serialNoise && !line.pty) usageError("--serial-noise needs --pty");
    std::string error;
    if (!stateFile.empty() && !loadStateFile(stateFile, state, error)) usageError(error);
    // The options name the probe more directly than a state file does.
    if (!serial.empty()) state.serialNumber = std::strtol(serial.c_str(), nullptr, 10);
    if (!firmware.empty()) state.firmwareVersion = firmware;
    if (!logFile.empty()) {
        if (!loadLogFile(logFile, state.log, error)) usageError(error);
    } else {
        generateLog(state, static_cast<size_t>(records));
    }
    if (capacity > 0) {
        state.logCapacity = static_cast<size_t>(capacity);
        dropOldestRecords(state, state.logCapacity);
    }
    return line;
}

}  // namespace kerrova::sim
