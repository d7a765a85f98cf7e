#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devices/ProbeDevice.h"

namespace kerrova {

// The numbers of the update and recover procedure.
namespace update {
constexpr int kBlockSize = 57;           // image bytes per WriteImageBlock
constexpr int kRecoverAttempts = 41;     // RecoveryConnect tries in recover mode
constexpr int kFailurePauseMs = 500;     // after a failed RecoveryConnect or poll
constexpr int kExchangeTimeoutMs = 200;  // recovery connect, blocks, polls
constexpr int kEraseTimeoutMs = 40000;
constexpr int kVerifyTimeoutMs = 15000;  // also the reset's
constexpr int kRestartSteps = 300;       // the restart wait: 300 x 100 ms
constexpr int kRestartStepMs = 100;
constexpr int kPollAttempts = 60;  // GetFirmwareVersion after the restart
constexpr int kVersionBuffer = 64;
constexpr int kStatusBuffer = 64;    // a download text has at most 63 characters
constexpr int kErasedPosition = 10;  // progress after the erase; the download fills 90
constexpr int kStopWaitSteps = 30;   // Stop waits 30 x 100 ms for the worker
constexpr int kStopWaitStepMs = 100;
}  // namespace update

// What the worker reports, in the order it happens.
struct UpdateEvent {
    enum class Kind {
        Status,         // text: the new status text
        Progress,       // position: the progress bar, 0 to 100
        ResetControls,  // the run is over by itself: Start, Cancel and the box enabled
        Finished,       // the clean-up is over; always the last event, just before the end
    };
    Kind kind = Kind::Status;
    std::string text;
    int position = 0;
};

// Called on the worker's thread. It must not wait for another thread that may be
// waiting for the worker (the window posts the event on and returns).
using UpdateListener = std::function<void(const UpdateEvent&)>;
// Pauses the calling thread; tests pass a short one so that the 30 s restart wait
// and the 500 ms pauses take no time.
using Sleeper = std::function<void(int ms)>;
// Makes the temporary device the worker talks through, on the same probe as the
// target; null when none can be made.
using WorkDeviceFactory = std::function<std::unique_ptr<ProbeDevice>(const ProbeDevice& target)>;

// The real pause.
void sleepMs(int ms);
// The Part's work device: over USB a new USB device (the transport finds the model),
// over the network a NET device at the target's address and port.
std::unique_ptr<ProbeDevice> makeWorkDevice(const ProbeDevice& target);

struct UpdateJob {
    // The device being updated, not owned; it must outlive the run. It is touched
    // only through suspend and resume.
    ProbeDevice* target = nullptr;
    std::string imagePath;
    // Recover mode: RecoveryConnect without the sync exchange first; USB only.
    bool recover = false;
};

// The update and recover procedure on a thread of its own: erase, download, verify,
// reset, wait for the probe to answer. Stop may come from any thread at any time.
class UpdateWorker {
  public:
    explicit UpdateWorker(UpdateListener listener, Sleeper sleeper = sleepMs,
                          WorkDeviceFactory factory = makeWorkDevice);
    // Stops a run still going and waits for its thread.
    ~UpdateWorker();
    UpdateWorker(const UpdateWorker&) = delete;
    UpdateWorker& operator=(const UpdateWorker&) = delete;

    // Starts a run. False, and nothing started, while an earlier run (also one that
    // outlived Stop) has not ended.
    bool start(const UpdateJob& job);
    // Stop: suspends the work device, so that its exchange ends at once, and asks
    // the run to finish at its next check. The run then reports no status of its own
    // and no ResetControls; it still cleans up (work device destroyed, target
    // resumed). Stop and the run's clean-up never use the work device at once.
    void requestStop();
    // Cancel as a user's interruption asks for it: before the first write (the erase)
    // the same as requestStop; once the erase is sent the series of erase, download,
    // verify and reset runs to its end, and the run then stops in the restart wait,
    // as when requestCancel comes during that wait. A probe left half-written is
    // worse than a late stop; requestStop is the forced end.
    void requestCancel();
    // The erase has been sent: from here a cancel waits for the series to end.
    bool writingBegan() const { return writingBegan_; }
    // The image was written, verified and the probe told to start it.
    bool imageStarted() const { return imageStarted_; }
    // From start until the run's clean-up is over (updateRunning).
    bool running() const { return running_; }
    bool cancelRequested() const { return cancel_; }
    // Waits up to ms for the run to end; true when no run is going.
    bool waitForEnd(int ms);
    // The last status text the run reported (empty before the first).
    std::string lastStatus() const;

  private:
    struct Run;
    void work(UpdateJob job);
    // The steps up to the finish; returns where the Part says "finish".
    void procedure(Run& run);
    void cleanUp(Run& run);
    // Stop's work, under workMutex_.
    void stopLocked();
    // Marks the first write, unless a cancel came first; false then.
    bool beginWriting();
    // Marks the series' end; a cancel asked for during the series now takes effect.
    void seriesEnded();
    void status(const std::string& text);
    void progress(int position);
    void report(const UpdateEvent& event);
    void pause(int ms) { sleeper_(ms); }

    UpdateListener listener_;
    Sleeper sleeper_;
    WorkDeviceFactory factory_;

    std::atomic<bool> running_{false};
    std::atomic<bool> cancel_{false};
    // Guarded by workMutex_ where they meet a cancel.
    std::atomic<bool> writingBegan_{false};
    std::atomic<bool> imageStarted_{false};
    std::atomic<bool> cancelAfterSeries_{false};
    std::thread thread_;

    // Guards workDevice_: Stop suspends it, the clean-up takes it away.
    std::mutex workMutex_;
    std::unique_ptr<ProbeDevice> workDevice_;

    mutable std::mutex endMutex_;
    std::condition_variable ended_;
    std::string lastStatus_;
};

}  // namespace kerrova
