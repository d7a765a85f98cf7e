#include "Interruption.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kerrova::cli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Shared with the handler: lock-free atomics only.
std::atomic<bool> cancelFlag{false};
std::atomic<bool> forceFlag{false};
std::atomic<bool> writingBegun{false};
std::atomic<int> signalsWhileWriting{0};
std::atomic<std::atomic<bool>*> abortTarget{nullptr};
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
    if (!writingBegun.load()) {
        cancelFlag.store(true);
        raiseAbort();
    } else if (signalsWhileWriting.fetch_add(1) == 0) {
        say(kFinishing, sizeof kFinishing - 1);
    } else {
        forceFlag.store(true);
        raiseAbort();
    }
    errno = saved;
}

}  // namespace

void ignoreBrokenPipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

WriteSeriesInterruption::WriteSeriesInterruption(std::atomic<bool>* abortFlag) {
    cancelFlag = false;
    forceFlag = false;
    writingBegun = false;
    signalsWhileWriting = 0;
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
    // From the first write on a signal no longer cancels; a cancel that came just
    // before stays for the procedure to see.
    base.writing = [] { writingBegun = true; };
    return base;
}

bool WriteSeriesInterruption::cancelled() const {
    return cancelFlag;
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
