#include "Interruption.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kerrova::cli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Where the series stands, decided in one step by whichever comes first of a
// signal and the first write: a signal while reading cancels, a first write after a
// cancel is not sent.
enum Stage : int { kReading, kCancelled, kWriting };

// Shared with the handler: lock-free atomics only.
std::atomic<int> stage{kReading};
std::atomic<bool> cancelFlag{false};
std::atomic<bool> forceFlag{false};
std::atomic<int> signalsWhileWriting{0};
std::atomic<int> handlersRunning{0};
std::atomic<std::atomic<bool>*> abortTarget{nullptr};
// The tests' build only: the signal is raised just before the first write is sent,
// where the check of the cancel has been passed.
bool signalBeforeFirstWrite = false;
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<std::atomic<bool>*>::is_always_lock_free,
              "used from a signal handler");

constexpr char kFinishing[] =
    "kerrova-cli: the probe is being written; the series is finished first (interrupt "
    "again to end it now, leaving the probe half-written)\n";

void say(const char* text, size_t size) {
    // write(2) is safe in a handler; a failure leaves nothing to do.
    const ssize_t ignored = ::write(STDERR_FILENO, text, size);
    (void)ignored;
}

void raiseAbort() {
    if (std::atomic<bool>* flag = abortTarget.load()) flag->store(true);
}

void onSignal(int) {
    const int saved = errno;
    ++handlersRunning;
    int reading = kReading;
    if (stage.compare_exchange_strong(reading, kCancelled)) {
        cancelFlag.store(true);
        raiseAbort();
    } else if (reading == kWriting) {
        if (signalsWhileWriting.fetch_add(1) == 0) {
            say(kFinishing, sizeof kFinishing - 1);
        } else {
            forceFlag.store(true);
            raiseAbort();
        }
    }
    --handlersRunning;
    errno = saved;
}

// Just before the first write. The procedure asked for a cancel before this and was
// told none, so it writes whatever happens now: a signal that came in between does
// not cancel but is taken as one that came while writing, and the exchange it cut
// short is allowed again.
void firstWrite() {
    if (signalBeforeFirstWrite) ::raise(SIGINT);
    if (stage.exchange(kWriting) != kCancelled) return;
    // A handler on another thread may still be raising the abort flag.
    while (handlersRunning.load() != 0) {
    }
    if (std::atomic<bool>* flag = abortTarget.load()) flag->store(false);
    cancelFlag = false;
    if (signalsWhileWriting.fetch_add(1) == 0) say(kFinishing, sizeof kFinishing - 1);
}

}  // namespace

void ignoreBrokenPipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

WriteSeriesInterruption::WriteSeriesInterruption(std::atomic<bool>* abortFlag) {
    stage = kReading;
    cancelFlag = false;
    forceFlag = false;
    signalsWhileWriting = 0;
#ifdef KERROVA_CLI_TEST_BUILD
    signalBeforeFirstWrite = std::getenv("KERROVA_TEST_SIGNAL_BEFORE_FIRST_WRITE") != nullptr;
#endif
    abortTarget = abortFlag;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) sigaddset(&action.sa_mask, s);
    sigset_t unblock;
    sigemptyset(&unblock);
    for (int s : kSignals) {
        sigaction(s, &action, nullptr);
        sigaddset(&unblock, s);
    }
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

WriteSeriesInterruption::~WriteSeriesInterruption() {
    abortTarget = nullptr;
}

void WriteSeriesInterruption::setAbortFlag(std::atomic<bool>* abortFlag) {
    abortTarget = abortFlag;
    if (abortFlag != nullptr && (cancelFlag || forceFlag)) abortFlag->store(true);
}

OperationContext WriteSeriesInterruption::context(OperationContext base) const {
    base.cancel = &cancelFlag;
    base.force = &forceFlag;
    base.writing = firstWrite;
    return base;
}

bool WriteSeriesInterruption::cancelled() const {
    return stage == kCancelled;
}

bool WriteSeriesInterruption::forced() const {
    return forceFlag;
}

int WriteSeriesInterruption::reportEnd() const {
    if (forceFlag)
        std::fputs(
            "kerrova-cli: stopped by a second interruption: the probe may be "
            "half-written\n",
            stderr);
    else
        std::fputs("Canceled\n", stderr);
    return 1;
}

}  // namespace kerrova::cli
