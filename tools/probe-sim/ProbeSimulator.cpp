#include "ProbeSimulator.h"

#include "FirmwareHandlers.h"
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <sstream>

#include "Handlers.h"
#include "SimLog.h"
#include "base/AtomicFile.h"
#include "base/Clock.h"
#include "protocol/EventTexts.h"
#include "protocol/Opcodes.h"

namespace kerrova::sim {

// The parameter is moved from first, so the later initialisers read options_; this relies on
// options_ being declared ahead of them in the class.
ProbeSimulator::ProbeSimulator(SimOptions options)
    : options_(std::move(options)),
      state_(options_.initial),
      silent_(options_.faults.silent),
      delayMs_(options_.faults.delayMs),
      random_(options_.faults.seed) {}

// Counts each answer that falls due, lost or not: with loseFirst at 2, answers 1 and 2 are lost
// and the third goes on to the random draw. A command that ran has stored its answer before this
// is asked, so a resend can still fetch it.
bool ProbeSimulator::loseThisAnswer() {
    ++answersDue_;
    if (answersDue_ <= options_.faults.loseFirst) return true;
    if (options_.faults.loseRate > 0.0) {
        std::uniform_real_distribution<double> draw(0.0, 1.0);
        return draw(random_) < options_.faults.loseRate;
    }
    return false;
}

// Shares random_ with the answer losses, so the same seed and the same series of requests repeat
// the same losses.
bool ProbeSimulator::loseThisRequest() {
    if (options_.faults.loseRequests <= 0.0) return false;
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    return draw(random_) < options_.faults.loseRequests;
}

// Opcode and sequence number must both match, so a different command that reuses the number still
// runs. answeredBefore_ keeps the initial zeroes from matching a real request.
bool ProbeSimulator::isResend(const Frame& request) const {
    return answeredBefore_ && request[kOpcodeByte] == lastOpcode_ &&
           request[kSequenceByte] == lastSequence_;
}

int ProbeSimulator::respond(const Frame& request, Frame out[2]) {
    std::lock_guard lock(mutex_);
    if (loseThisRequest()) return 0;  // lost on the way: the probe never sees it
    requests_.fetch_add(1);
    byOpcode_[request[kOpcodeByte]].fetch_add(1);
    long index = sinceFaults_++;
    if (options_.record) received_.push_back(request);
    if (recordFile_) {
        // Flushed at once, so that a reader sees every request answered so far.
        std::fprintf(recordFile_.get(), "%s\n", formatRecordLine(request).c_str());
        std::fflush(recordFile_.get());
    }
    extraDelayMs_ = 0;
    if (silent_ || firmwareSilent(state_)) return 0;

    const Faults& faults = options_.faults;
    if (faults.lose.count(request[kOpcodeByte]) != 0) return 0;
    const uint8_t sequence = request[kSequenceByte];
    Frame& answer = faults.stray ? out[1] : out[0];
    answer.fill(0);
    answer[kSequenceByte] = sequence;

    if (index < faults.crcFirst) {
        answer[kOpcodeByte] = CrcErrorAnswer;
    } else if (isResend(request)) {
        answer = lastAnswer_;
    } else {
        uint8_t op = request[kOpcodeByte];
        answer[kOpcodeByte] = op;
        if (state_.eventEverySeconds > 0) appendDueEvents(state_, currentTime());
        Handler handler = handlerTable()[op];
        state_.firmware.answerDelayMs = 0;
        if (faults.refuse.count(op) != 0 || handler == nullptr ||
            !handler(state_, request, answer)) {
            answer.fill(0);
            answer[kOpcodeByte] = NakAnswer;
            answer[kSequenceByte] = sequence;
        }
        extraDelayMs_ = state_.firmware.answerDelayMs;
        answeredBefore_ = true;
        lastOpcode_ = request[kOpcodeByte];
        lastSequence_ = sequence;
        lastAnswer_ = answer;
    }
    if (loseThisAnswer()) return 0;
    if (!faults.stray) return 1;

    // A late answer to the previous request, sent just before the real one.
    out[0].fill(0);
    out[0][kOpcodeByte] = request[kOpcodeByte];
    out[0][kSequenceByte] = sequence == 1 ? 255 : static_cast<uint8_t>(sequence - 1);
    return 2;
}

bool ProbeSimulator::recordTo(const std::string& path) {
    // Replaced as every file the programs write is (mode, owner and links kept, no
    // FIFO or device written to), then appended to: a user may empty it between two
    // commands to compare series.
    if (!writeFileAtomically(path, "")) return false;
    // O_NONBLOCK keeps the open from waiting if a FIFO has meanwhile taken the path; the fstat
    // below then turns away whatever is not a regular file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // Saved because close may overwrite errno; a file of the wrong kind is reported as EINVAL.
        const int error = fd < 0 ? errno : EINVAL;
        if (fd >= 0) ::close(fd);
        errno = error;
        return false;
    }
    std::FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) {
        ::close(fd);
        return false;
    }
    std::lock_guard lock(mutex_);
    recordFile_.reset(file);
    return true;
}

std::string ProbeSimulator::formatRecordLine(const Frame& request) {
    static const char kHex[] = "0123456789abcdef";
    std::string line = std::to_string(request[kOpcodeByte]);
    for (uint8_t b : request) {
        line += ' ';
        line += kHex[b >> 4];
        line += kHex[b & 15];
    }
    return line;
}

// Reseeding makes a series of random losses repeatable from this point. The request total, the
// record file and the remembered answer carry on, so a resend is still recognised across the
// change.
void ProbeSimulator::setFaults(const Faults& faults) {
    std::lock_guard lock(mutex_);
    options_.faults = faults;
    silent_ = faults.silent;
    delayMs_ = faults.delayMs;
    answersDue_ = 0;
    sinceFaults_ = 0;
    random_.seed(faults.seed);
    received_.clear();
}

std::vector<Frame> ProbeSimulator::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}


const char* const ProbeSimulator::kControlHelp =
    "Control channel (--control FILE): lines appended to FILE while the simulator runs\n"
    "are carried out in turn (the file is looked at every 100 ms; a bad line is told\n"
    "on stderr):\n"
    "  clock SECONDS         step the probe clock by SECONDS, back when negative\n"
    "  restart keep|reset    a power cycle: POWER OFF and POWER ON are logged, the last\n"
    "                        request is forgotten (a resend is taken as new), and the\n"
    "                        read position is kept or goes back to the log's start\n"
    "  clear                 clear the log as ClearLog does\n"
    "  event CODE VALUE [N]  log N identical records (default 1), stamped now\n"
    "  replace SERIAL N [T]  another probe answers in this one's place: serial number\n"
    "                        SERIAL, a generated log of N records (0: an empty log)\n"
    "                        read from its start, no request remembered; with T, its\n"
    "                        log ends with the last T records of the old one's\n"
    "  stall MS              a busy probe: for MS milliseconds nothing is answered and\n"
    "                        the requests wait; then they are carried out in the\n"
    "                        order they came and answered late\n"
    "  capacity N            the log holds at most N records: a full log drops its\n"
    "                        oldest record for each one added (both read positions\n"
    "                        stay at their record)\n"
    "  silent on|off         stop answering (an outage) or answer again\n"
    "  lose RATE             lose each request and each answer with probability RATE\n"
    "                        (0..1; 0 ends the losses)\n"
    "Journal (--journal FILE): every record the probe adds while running (events,\n"
    "clears, power cycles, the control channel's) as one line, written and flushed\n"
    "as it is added: ADDED SERIAL TIME CODE VALUE TEMPERATURE, ADDED in Unix\n"
    "milliseconds, TIME in probe seconds since 2000-01-01 UTC. The log given at\n"
    "start is not in it.\n";

std::string ProbeSimulator::formatJournalLine(int64_t addedMs, int64_t serial,
                                              const SimLogEntry& entry) {
    return std::to_string(addedMs) + " " + std::to_string(serial) + " " +
           std::to_string(entry.timeStamp) + " " + std::to_string(entry.eventCode) + " " +
           std::to_string(entry.value) + " " + std::to_string(entry.temperature);
}

bool ProbeSimulator::journalTo(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "we");
    if (file == nullptr) return false;
    std::shared_ptr<std::FILE> shared(file, [](std::FILE* f) { std::fclose(f); });
    std::lock_guard lock(mutex_);
    journalFile_ = shared;
    // The callback shares ownership of the file, which therefore stays open as long as this
    // callback or a copy of it exists. It runs inside whichever call adds the record, with mutex_
    // already held there, so it must not lock it again.
    state_.onRecordAdded = [shared](const ProbeState& state, const SimLogEntry& entry) {
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        std::fprintf(shared.get(), "%s\n",
                     formatJournalLine(now, state.serialNumber, entry).c_str());
        std::fflush(shared.get());
    };
    return true;
}

// Runs the ResetProbe handler directly, past the faults, counters and record, and drops its
// answer. The table must have an entry for that opcode, since none is checked for here.
void ProbeSimulator::restart(bool keepReadPosition) {
    std::lock_guard lock(mutex_);
    Frame request{}, answer{};
    request[kOpcodeByte] = opcode::ResetProbe;
    handlerTable()[opcode::ResetProbe](state_, request, answer);
    if (!keepReadPosition) state_.logCursor = state_.flashCursor = 0;
    answeredBefore_ = false;
}

void ProbeSimulator::replace(int64_t serialNumber, size_t records, size_t sharedTail) {
    std::lock_guard lock(mutex_);
    const size_t kept = std::min(sharedTail, state_.log.size());
    const std::vector<SimLogEntry> tail(state_.log.end() - static_cast<std::ptrdiff_t>(kept),
                                        state_.log.end());
    state_.serialNumber = serialNumber;
    state_.eventSeed = static_cast<uint32_t>(serialNumber) * 2654435761u + 1;
    const int64_t offset = state_.clockOffset;
    if (!tail.empty()) {
        // The generated records end a second before the carried-over ones begin.
        state_.clockOffset += static_cast<int64_t>(tail.front().timeStamp) - 1 -
                              static_cast<int64_t>(probeNow(state_));
    }
    generateLog(state_, records);
    state_.clockOffset = offset;
    state_.log.insert(state_.log.end(), tail.begin(), tail.end());
    dropOldestRecords(state_, std::max<size_t>(state_.logCapacity, 1));
    answeredBefore_ = false;
}

namespace {
int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void ProbeSimulator::stall(int ms) {
    const int64_t until = steadyMs() + std::max(ms, 0);
    int64_t before = stallUntilMs_.load();
    while (before < until && !stallUntilMs_.compare_exchange_weak(before, until)) {
    }
}

int ProbeSimulator::stallRemainingMs() const {
    const int64_t left = stallUntilMs_.load() - steadyMs();
    return left > 0 ? static_cast<int>(left) : 0;
}

void ProbeSimulator::setLogCapacity(size_t records) {
    std::lock_guard lock(mutex_);
    state_.logCapacity = std::max<size_t>(records, 1);
    dropOldestRecords(state_, state_.logCapacity);
}

bool ProbeSimulator::control(const std::string& line, std::string& error) {
    std::istringstream words(line);
    std::string command;
    if (!(words >> command)) return true;
    auto bad = [&] {
        error = "bad control line: " + line;
        return false;
    };
    if (command == "clock") {
        long long seconds = 0;
        if (!(words >> seconds)) return bad();
        withState([&](ProbeState& state) { state.clockOffset += seconds; });
    } else if (command == "restart") {
        std::string how;
        if (!(words >> how) || (how != "keep" && how != "reset")) return bad();
        restart(how == "keep");
    } else if (command == "clear") {
        withState([](ProbeState& state) { clearLogNow(state); });
    } else if (command == "event") {
        long code = 0, value = 0, count = 1;
        if (!(words >> code >> value) || code < 0 || code > 255 || value < 0 || value > 65535)
            return bad();
        if (words >> count && (count < 1 || count > 100000)) return bad();
        withState([&](ProbeState& state) {
            const SimLogEntry entry{probeNow(state), static_cast<uint16_t>(code),
                                    static_cast<uint16_t>(value),
                                    static_cast<uint16_t>(state.readingTemperature)};
            for (long i = 0; i < count; ++i) addRecord(state, entry);
        });
    } else if (command == "replace") {
        long long serial = 0, records = 0, tail = 0;
        if (!(words >> serial >> records) || serial < 0 || records < 0 || records > 1000000)
            return bad();
        if (words >> tail && (tail < 0 || tail > 1000000)) return bad();
        replace(serial, static_cast<size_t>(records), static_cast<size_t>(tail));
    } else if (command == "stall") {
        long ms = -1;
        if (!(words >> ms) || ms < 0 || ms > 3600000) return bad();
        stall(static_cast<int>(ms));
    } else if (command == "capacity") {
        long long records = 0;
        if (!(words >> records) || records < 1 || records > 50000000) return bad();
        setLogCapacity(static_cast<size_t>(records));
    } else if (command == "silent") {
        std::string how;
        if (!(words >> how) || (how != "on" && how != "off")) return bad();
        setSilent(how == "on");
    } else if (command == "lose") {
        double rate = -1;
        if (!(words >> rate) || !(rate >= 0.0 && rate <= 1.0)) return bad();
        std::lock_guard lock(mutex_);
        options_.faults.loseRate = rate;
        options_.faults.loseRequests = rate;
    } else {
        return bad();
    }
    return true;
}

}  // namespace kerrova::sim
