#include "ProbeSimulator.h"

#include "FirmwareHandlers.h"
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "Handlers.h"
#include "SimLog.h"
#include "base/AtomicFile.h"
#include "base/Clock.h"

namespace kerrova::sim {

ProbeSimulator::ProbeSimulator(SimOptions options)
    : options_(std::move(options)),
      state_(options_.initial),
      silent_(options_.faults.silent),
      delayMs_(options_.faults.delayMs),
      random_(options_.faults.seed) {}

bool ProbeSimulator::loseThisAnswer() {
    ++answersDue_;
    if (answersDue_ <= options_.faults.loseFirst) return true;
    if (options_.faults.loseRate > 0.0) {
        std::uniform_real_distribution<double> draw(0.0, 1.0);
        return draw(random_) < options_.faults.loseRate;
    }
    return false;
}

bool ProbeSimulator::loseThisRequest() {
    if (options_.faults.loseRequests <= 0.0) return false;
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    return draw(random_) < options_.faults.loseRequests;
}

bool ProbeSimulator::isResend(const Frame& request) const {
    return answeredBefore_ && request[kOpcodeByte] == lastOpcode_ &&
           request[kSequenceByte] == lastSequence_;
}

int ProbeSimulator::respond(const Frame& request, Frame out[2]) {
    std::lock_guard lock(mutex_);
    if (loseThisRequest()) return 0;  // lost on the way: the probe never sees it
    requests_.fetch_add(1);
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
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

}  // namespace kerrova::sim
