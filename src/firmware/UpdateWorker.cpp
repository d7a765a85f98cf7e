/*
 * Writes a firmware image to a probe on a thread of its own and reports its progress to a
 * listener. start launches work, which runs procedure, then cleanUp, and clears running_ last. The
 * target is suspended and a temporary work device talks to the probe in its place, until cleanUp
 * destroys it and resumes the target. A stop raises cancel_, which procedure checks between its
 * steps, and suspends the work device. workMutex_ orders stops and cancels against the device and
 * the write series, while endMutex_ guards the last status and the end of the run.
 */
#include "firmware/UpdateWorker.h"

#include <chrono>
#include <cstdio>

#include "base/TraceLog.h"
#include "firmware/FirmwareImage.h"
#include "firmware/UpdateTexts.h"

namespace kerrova {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::unique_ptr<ProbeDevice> makeWorkDevice(const ProbeDevice& target) {
    if (target.transportKind == TransportKind::Usb) return createUsbDevice(ProbeModel::Original);
    return createNetworkDevice(ProbeModel::Net, target.peerAddress(), target.peerPort());
}

// What one run holds between its steps and its clean-up.
struct UpdateWorker::Run {
    UpdateJob job;
    std::unique_ptr<std::FILE, FileCloser> file;
    // Owned by workDevice_ until the clean-up takes it.
    ProbeDevice* work = nullptr;
    // Lets the clean-up tell a run that ended before the suspension, whose target must not be
    // resumed.
    bool targetSuspended = false;
};

UpdateWorker::UpdateWorker(UpdateListener listener, Sleeper sleeper, WorkDeviceFactory factory)
    : listener_(std::move(listener)), sleeper_(std::move(sleeper)), factory_(std::move(factory)) {}

UpdateWorker::~UpdateWorker() {
    // A finished run leaves its thread joinable too, and destroying a joinable std::thread ends
    // the program, so the join does not depend on running_.
    if (running_) requestStop();
    if (thread_.joinable()) thread_.join();
}

bool UpdateWorker::start(const UpdateJob& job) {
    if (running_) return false;
    // The thread of an earlier run has done everything but return.
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard lock(endMutex_);
        lastStatus_.clear();
    }
    cancel_ = false;
    writingBegan_ = false;
    imageStarted_ = false;
    cancelAfterSeries_ = false;
    // Raised before the thread exists, so that a second start or a waitForEnd right after this
    // call already sees the run.
    running_ = true;
    thread_ = std::thread([this, job] { work(job); });
    return true;
}

void UpdateWorker::requestStop() {
    std::lock_guard lock(workMutex_);
    stopLocked();
}

void UpdateWorker::stopLocked() {
    // Raised first, so that the failure the suspension causes is not reported.
    cancel_ = true;
    // Closes its link and raises its abort flag: the exchange in progress ends now.
    if (workDevice_) workDevice_->suspend();
}

void UpdateWorker::requestCancel() {
    std::lock_guard lock(workMutex_);
    if (writingBegan_ && !imageStarted_)
        cancelAfterSeries_ = true;
    else
        stopLocked();
}

bool UpdateWorker::beginWriting() {
    // Test and mark are one step under the lock requestCancel takes: a cancel either comes first
    // and prevents the erase, or finds writingBegan_ set and waits for seriesEnded.
    std::lock_guard lock(workMutex_);
    if (cancel_) return false;
    writingBegan_ = true;
    return true;
}

void UpdateWorker::seriesEnded() {
    std::lock_guard lock(workMutex_);
    // From here requestCancel stops at once again. A series that fails leaves procedure without
    // coming here, and the next start clears a cancel still held back.
    imageStarted_ = true;
    if (cancelAfterSeries_) stopLocked();
}

bool UpdateWorker::waitForEnd(int ms) {
    std::unique_lock lock(endMutex_);
    return ended_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !running_; });
}

std::string UpdateWorker::lastStatus() const {
    std::lock_guard lock(endMutex_);
    return lastStatus_;
}

void UpdateWorker::report(const UpdateEvent& event) {
    if (listener_) listener_(event);
}

// After Stop the run reports nothing: its failures come from the suspension, and
// Stop shows "Canceled" itself.
void UpdateWorker::status(const std::string& text) {
    if (cancel_) return;
    {
        // Released before the listener is called, so that the listener may ask for lastStatus
        // without a deadlock.
        std::lock_guard lock(endMutex_);
        lastStatus_ = text;
    }
    report({UpdateEvent::Kind::Status, text, 0});
}

void UpdateWorker::progress(int position) {
    if (cancel_) return;
    report({UpdateEvent::Kind::Progress, {}, position});
}

void UpdateWorker::work(UpdateJob job) {
    Run run;
    run.job = std::move(job);
    procedure(run);
    cleanUp(run);
    if (!cancel_) report({UpdateEvent::Kind::ResetControls, {}, 0});
    report({UpdateEvent::Kind::Finished, {}, 0});
    // Last: whoever waits for the end finds every report made.
    {
        std::lock_guard lock(endMutex_);
        // Cleared under the mutex waitForEnd holds while it tests running_; otherwise the notice
        // could fall between its test and its sleep and be lost.
        running_ = false;
    }
    ended_.notify_all();
}

void UpdateWorker::procedure(Run& run) {
    namespace text = update_text;
    ProbeDevice* target = run.job.target;
    // Steps 1 to 4 end the run before anything is suspended.
    if (target == nullptr) {
        status(text::InternalError);
        return;
    }
    const bool recover = run.job.recover;
    run.file.reset(openImageFile(run.job.imagePath));
    if (!run.file) {
        status(text::InvalidImage);
        return;
    }
    if (recover && target->transportKind != TransportKind::Usb) {
        run.file.reset();
        status(text::RecoverUsbOnly);
        return;
    }

    // Comes before the work device is made, as both talk to the same probe.
    target->suspend();
    run.targetSuspended = true;
    {
        // Made outside the lock, so that a Stop need not wait for the factory.
        std::unique_ptr<ProbeDevice> made = factory_ ? factory_(*target) : nullptr;
        std::lock_guard lock(workMutex_);
        workDevice_ = std::move(made);
        run.work = workDevice_.get();
        // A Stop that came before the device existed could not suspend it.
        if (run.work != nullptr && cancel_) run.work->suspend();
    }
    if (run.work == nullptr) {
        status(text::InternalError);
        return;
    }
    ProbeProtocol& p = run.work->protocol;
    status(text::Connecting);

    if (recover) {
        p.skipSync = true;
        p.retries = 1;
        p.timeoutMs = update::kExchangeTimeoutMs;
        for (int failures = 1;; ++failures) {
            if (p.RecoveryConnect() == 0) break;
            // The pause comes before the count is tested, so a recover that gets no answer spends
            // 41 x 500 ms, 20.5 s, in pauses alone.
            pause(update::kFailurePauseMs);
            if (failures == update::kRecoverAttempts) {
                status(text::UnableToConnect);
                return;
            }
            if (cancel_) break;
        }
    }
    // The last point at which a cancel prevents the erase.
    if (cancel_ || !beginWriting()) return;

    status(text::Erasing);
    p.retries = 1;
    p.timeoutMs = update::kEraseTimeoutMs;
    if (p.EraseFlash() != 0) {
        status(text::UnableToErase);
        return;
    }
    if (cancel_) return;
    progress(update::kErasedPosition);

    // The whole file goes to the probe, header included.
    std::FILE* file = run.file.get();
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    const uint32_t size = length > 0 ? static_cast<uint32_t>(length) : 0;
    std::rewind(file);
    p.retries = 1;
    p.timeoutMs = update::kExchangeTimeoutMs;
    uint8_t block[update::kBlockSize];
    size_t n = std::fread(block, 1, sizeof block, file);
    char line[update::kStatusBuffer];
    std::snprintf(line, sizeof line, text::DownloadStartFormat, text::Downloading);
    status(line);
    uint32_t offset = 0;
    while (n > 0) {
        if (cancel_) return;
        if (p.WriteImageBlock(offset, block, static_cast<int>(n)) != 0) {
            status(text::UnableToConnect);
            return;
        }
        // Unsigned 32-bit, division last, as the probe's program computes them. A
        // file that grew after it was measured cannot divide by zero.
        const uint32_t sent = offset + static_cast<uint32_t>(n);
        const uint32_t divisor = size > 0 ? size : 1;
        // With a file of 1000 bytes, ten blocks of 57 make sent 570: position is 10 + 51300 / 1000
        // = 61 and percentage 57. The size limit in openImageFile keeps sent * 100 within 32 bits
        // for the size it measured.
        const uint32_t position = update::kErasedPosition + sent * 90u / divisor;
        const uint32_t percentage = sent * 100u / divisor;
        TraceLog("pos: %d\r\n", static_cast<int>(position));
        if (cancel_) return;
        progress(static_cast<int>(position));
        n = std::fread(block, 1, sizeof block, file);
        std::snprintf(line, sizeof line, text::DownloadFormat, text::Downloading,
                      static_cast<int>(percentage));
        status(line);
        offset = sent;
    }

    if (cancel_) return;
    run.file.reset();
    status(text::Verifying);
    p.retries = 1;
    p.timeoutMs = update::kVerifyTimeoutMs;
    // The return value tells whether the exchange worked, notVerified what the probe answered;
    // both must be 0 to go on.
    int32_t notVerified = 0;
    if (p.VerifyImage(notVerified) != 0) {
        status(text::UnableToConnect);
        return;
    }
    if (notVerified != 0) {
        status(text::NotVerified);
        return;
    }

    if (cancel_) return;
    status(text::Resetting);
    p.ResetProbe();  // the probe may restart before it answers
    // A cancel held back during the series raises cancel_ here, and the next test ends the run
    // before the restart wait.
    seriesEnded();

    if (cancel_) return;
    // Slept in slices, so that a Stop is noticed after about 100 ms and not after the full 30 s.
    for (int step = 0; step < update::kRestartSteps && !cancel_; ++step)
        pause(update::kRestartStepMs);

    if (cancel_) return;
    p.retries = 1;
    p.timeoutMs = update::kExchangeTimeoutMs;
    for (int failures = 1;; ++failures) {
        char version[update::kVersionBuffer] = {};
        // An answer is enough to succeed; the version text itself is not used. Update and recover
        // both end with the same status text.
        if (p.GetFirmwareVersion(version, sizeof version) == 0) {
            if (cancel_) return;
            status(text::RecoverComplete);
            return;
        }
        pause(update::kFailurePauseMs);
        if (failures == update::kPollAttempts) {
            status(text::RecoverFailed);
            return;
        }
        if (cancel_) return;
    }
}

// Step 18, whatever the outcome.
void UpdateWorker::cleanUp(Run& run) {
    if (run.work != nullptr) {
        ProbeProtocol& p = run.work->protocol;
        p.retries = ProbeProtocol::kDefaultRetries;
        p.timeoutMs = ProbeProtocol::kDefaultTimeoutMs;
        p.skipSync = false;
    }
    run.file.reset();
    std::unique_ptr<ProbeDevice> work;
    {
        // From here Stop finds no work device to suspend.
        std::lock_guard lock(workMutex_);
        // Moved out under the lock but disconnected and destroyed outside it, so that a Stop does
        // not wait for that.
        work = std::move(workDevice_);
    }
    run.work = nullptr;
    if (work) {
        work->disconnect();
        work->destroyDevice();
        work.reset();
    }
    // Comes last, so that the target is not resumed while the work device still exists.
    if (run.targetSuspended) run.job.target->resume();
}

}  // namespace kerrova
